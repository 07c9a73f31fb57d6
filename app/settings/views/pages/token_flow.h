#pragma once
// TokenFlow: the language token field's wrapping layout: the shared flow row at 6 points, which wraps
// a child onto a new row only when the row already holds one and it would pass the width, so a chip
// wider than the row sits alone in its own. (The flow row narrows such a chip to the row rather than
// letting it overhang.)
#include "app/views/kit/flow_row.h"

namespace tamsel::app::settings_pages {

class TokenFlow : public views::FlowRow {
 public:
  static constexpr double spacing = 6;
  explicit TokenFlow(QWidget* parent = nullptr) : FlowRow(spacing, parent) {}
};

}  // namespace tamsel::app::settings_pages
