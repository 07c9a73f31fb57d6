#pragma once
// The client text interface of InputMethodKit (IMKTextInput): what an input method reads and
// writes in the text field it serves. Every location and length is in UTF-16 units; a range whose
// location is NSNotFound has no position (a replacement range of (NSNotFound, 0) means "the marked
// text, else the selection"). Rectangles are in the bottom-left screen space, as clients report them.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/sim/desk_types.h"
#include "platform/sim/desk_world.h"

namespace tamsel::platform::input_method_kit {

using sim::FontAttributes;
using sim::KeyEvent;
using sim::NSNotFound;
using sim::Point;
using sim::Rect;
using sim::TextRange;

struct AttributedString {
  std::u16string string;
  FontAttributes font;
  bool operator==(const AttributedString&) const = default;
};

class IMKTextInput {
 public:
  virtual ~IMKTextInput() = default;
  virtual TextRange selectedRange() const = 0;  // (NSNotFound, 0) when the client cannot tell
  virtual TextRange markedRange() const = 0;    // (NSNotFound, 0) while nothing is marked
  virtual void setMarkedText(const std::u16string& text, TextRange selectionRange, TextRange replacementRange) = 0;
  // Marked text that stands for no text yet (a placeholder): where the desk types what is marked
  // when the focus leaves the field, this is dropped instead. Elsewhere it is setMarkedText.
  virtual void setPlaceholderMarkedText(const std::u16string& text, TextRange selectionRange, TextRange replacementRange) {
    setMarkedText(text, selectionRange, replacementRange);
  }
  // Answers whether the field's side took the text: the text went out on a live connection to the
  // desk, IBus or the compositor. False when nothing was sent or the connection is gone, so the
  // text may be in no field and the caller must not report it delivered.
  virtual bool insertText(const std::u16string& text, TextRange replacementRange) = 0;
  // The first line's rectangle of a character range, one box above it as clients report it
  // (sim::clientCharacterRect); the zero rectangle when there is none.
  virtual Rect firstRect(TextRange range, TextRange* actualRange) const = 0;
  // The attributes at an index and the rectangle of its line; none outside the text.
  virtual std::optional<FontAttributes> attributes(std::int64_t index, Rect* lineHeightRectangle) const = 0;
  // The index of the character at a screen point, NSNotFound off the text.
  virtual std::int64_t characterIndex(Point point, bool* inMarkedRange) const = 0;
  virtual std::optional<AttributedString> attributedSubstring(TextRange range, TextRange* actualRange) const = 0;
  virtual std::int64_t length() const = 0;
  virtual std::optional<std::string> bundleIdentifier() const = 0;
  // Tells clients apart (the field's id).
  virtual std::int64_t uniqueClientIdentifier() const = 0;
};

}  // namespace tamsel::platform::input_method_kit
