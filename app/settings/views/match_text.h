#pragma once
// MatchText: a settings text that highlights the search words wherever they occur (ignoring case,
// accents and width), on the accent colour at opacity 0.35 and in bold; with no words it shows the
// text exactly. The settings window hands its query's words to every MatchText and to every kit
// QueryText (the setting lines' titles and details) of its list (applySettingsQuery), as a view
// passes a value down to the views inside it.
#include <string>
#include <vector>

#include "app/settings/settings_search.h"
#include "app/views/kit/query_text.h"
#include "platform/ui/dynamic_color.h"

namespace tamsel::app {

namespace SettingsHighlight {
// The highlight colour; the platform's accent (the palette's highlight) until the application sets
// its own at start-up, on the main thread, before any settings view is drawn.
void setAccent(platform::ui::DynamicColor colour);
platform::ui::DynamicColor accent();
// The text as rich text with its ranges highlighted in `colour`; overlapping ranges style once.
QString html(const Highlighted& highlighted, const QColor& colour);
// `text` with `words` highlighted on the accent of `on`, as a QueryText draws it.
QString query(const std::string& text, const std::vector<std::string>& words, const QWidget& on);
}  // namespace SettingsHighlight

class MatchText final : public views::QueryText {
 public:
  using QueryText::QueryText;
  // The words to highlight (SettingsSearch::words of the search text); empty shows the plain text.
  void setQuery(std::vector<std::string> words) { QueryText::setQuery(std::move(words), SettingsHighlight::query); }
};

// Gives `words` to every QueryText (MatchText or kit line's) in `root` (root included).
void applySettingsQuery(QWidget& root, const std::vector<std::string>& words);

}  // namespace tamsel::app
