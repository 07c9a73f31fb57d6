#pragma once
// What the application knows of the focused field of the target application: the text around the
// caret (InsertionContext) and the element that had the focus (AXFocusTarget). Offsets and lengths
// count UTF-16 units of the field's value, as the Accessibility interface reports ranges.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/accessibility/accessibility.h"

namespace tamsel::app::field {

struct InsertionContext {
  std::string before{};  // at most 256 units ending at the caret, format characters removed; empty for a placeholder
  std::string after{};   // at most 256 units from the selection's end, format characters removed
  std::optional<std::string> role{};  // "AXRole"; the reader writes "nil" when the field has none
  bool isPlaceholder = false;       // the field shows only its (non-empty) placeholder
  std::optional<std::int64_t> valueLength{};  // absent for a placeholder field
  std::optional<std::int64_t> caret{};        // the selection's start as reported; absent without a range
  std::int64_t selectionLength = 0;         // after clamping
  std::optional<std::int64_t> caretUTF16{};   // where before and after were cut; absent only for a placeholder
  bool operator==(const InsertionContext&) const = default;
};

// Element references are plain identifiers here, valid for as long as the record is kept.
struct AXFocusTarget {
  platform::accessibility::AXElementRef element;
  std::optional<platform::accessibility::AXElementRef> window;
  bool operator==(const AXFocusTarget&) const = default;
};

}  // namespace tamsel::app::field
