#pragma once
// The text a client shares with its input method (IBus's surrounding text, text-input-v3's), as
// both input-method clients keep it: the text around the caret without the composition, the caret
// and the selection's other end, and the composition shown at the caret. Positions are UTF-16 units,
// as the input controllers count; IBus reports code points and text-input-v3 UTF-8 bytes, so every
// offset crosses here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sim/desk_types.h"

namespace tamsel::platform::input_method_kit {

// The UTF-16 offset of code point `index` of `text`, clamped to its end.
std::int64_t utf16OffsetOfCodePoint(std::u16string_view text, std::int64_t index);
// The number of code points before UTF-16 offset `offset` (one inside a pair counts its pair).
std::int64_t codePointsBefore(std::u16string_view text, std::int64_t offset);
// The UTF-16 offset of byte `offset` of the UTF-8 `text` (clamped; a split character rounds down).
std::int64_t utf16OffsetOfByte(std::string_view text, std::uint32_t offset);
// The UTF-8 bytes of the UTF-16 units [from, to) of `text`.
std::uint32_t bytesBetween(std::u16string_view text, std::int64_t from, std::int64_t to);
// The selection inside a composition of `length` units: the one asked for, held inside it, or the
// caret at its end when none is.
sim::TextRange selectionInComposition(sim::TextRange asked, std::int64_t length);

struct SurroundingText {
  bool known = false;                   // the client shared its text since the focus came
  std::u16string text;                  // without the composition
  std::int64_t cursor = 0;              // UTF-16 units of `text`
  std::int64_t anchor = 0;              // the selection's other end; before the cursor or after it
  sim::TextRange marked{};              // the composition, in the text with it in
  std::u16string markedText;

  // What the client reported, with IBus's offsets (code points) or text-input-v3's (UTF-8 bytes).
  // Text that is not UTF-8 reads as empty.
  void shareCodePoints(std::string_view utf8, std::int64_t cursorChars, std::int64_t anchorChars);
  void shareBytes(std::string_view utf8, std::uint32_t cursorByte, std::uint32_t anchorByte);
  // A secure field's text: nothing of it is kept.
  void forget() { *this = SurroundingText{}; }

  // The selection of the shared text, (NSNotFound, 0) while it is unknown.
  sim::TextRange selection() const;
  // Where the client shows a composition and inserts a commit: at its cursor.
  std::int64_t caretLocation() const { return known ? cursor : 0; }
  std::u16string withComposition() const;
  // The shared text and the composition, in UTF-16 units.
  std::int64_t length() const;
  // `range` of the text with the composition in it, clamped; nothing while the text is unknown or
  // the range is not found.
  std::optional<std::u16string> substring(sim::TextRange range, sim::TextRange* actualRange) const;

  // The part of the shared text a replacement range asks to delete: empty for the composition (or
  // the default), the selection when the default meets one; nothing at all (the call cannot be done)
  // when the range does not touch the caret, or the text is unknown and the range is not empty.
  std::optional<sim::TextRange> deletionFor(sim::TextRange replacement) const;
  // Removes a deletion that `deletionFor` gave; the caret closes over it.
  void erase(sim::TextRange deletion);
  // A commit at the caret: the composition goes, the text (when known) takes `inserted`.
  void commit(const std::u16string& inserted);
  // The composition becomes text where it stands (a focus that leaves keeps it), the caret after it.
  void keepComposition();
  void dropComposition() { marked = {}, markedText.clear(); }
  // A composition with text in it is shown.
  bool composing() const { return marked.found() && !markedText.empty(); }
};

}  // namespace tamsel::platform::input_method_kit
