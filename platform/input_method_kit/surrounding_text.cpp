#include "platform/input_method_kit/surrounding_text.h"

#include <algorithm>
#include <cstdlib>

#include "platform/sim/desk_text.h"

namespace tamsel::platform::input_method_kit {

namespace {

std::u16string utf16(std::string_view utf8) { return sim::utf16FromUTF8(utf8).value_or(std::u16string()); }

}  // namespace

std::int64_t utf16OffsetOfCodePoint(std::u16string_view text, std::int64_t index) {
  std::size_t offset = 0;
  for (std::int64_t n = 0; n < index && offset < text.size(); ++n) {
    bool pair = sim::isHighSurrogate(text[offset]) && offset + 1 < text.size() && sim::isLowSurrogate(text[offset + 1]);
    offset += pair ? 2 : 1;
  }
  return static_cast<std::int64_t>(offset);
}

std::int64_t codePointsBefore(std::u16string_view text, std::int64_t offset) {
  auto end = static_cast<std::size_t>(std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size())));
  std::int64_t count = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (!sim::isLowSurrogate(text[i]) || i == 0 || !sim::isHighSurrogate(text[i - 1])) ++count;
  }
  return count;
}

std::int64_t utf16OffsetOfByte(std::string_view text, std::uint32_t offset) {
  auto end = std::min<std::size_t>(offset, text.size());
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return static_cast<std::int64_t>(utf16(text.substr(0, end)).size());
}

std::uint32_t bytesBetween(std::u16string_view text, std::int64_t from, std::int64_t to) {
  auto part = text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  return static_cast<std::uint32_t>(sim::utf8FromUTF16(part).value_or(std::string()).size());
}

void SurroundingText::shareCodePoints(std::string_view utf8, std::int64_t cursorChars, std::int64_t anchorChars) {
  text = utf16(utf8);
  cursor = utf16OffsetOfCodePoint(text, cursorChars);
  anchor = utf16OffsetOfCodePoint(text, anchorChars);
  known = true;
  if (marked.found()) marked.location = cursor;
}

void SurroundingText::shareBytes(std::string_view utf8, std::uint32_t cursorByte, std::uint32_t anchorByte) {
  text = utf16(utf8);
  cursor = utf16OffsetOfByte(utf8, cursorByte);
  anchor = utf16OffsetOfByte(utf8, anchorByte);
  known = true;
  if (marked.found()) marked.location = cursor;
}

sim::TextRange SurroundingText::selection() const {
  if (!known) return {};
  return {std::min(cursor, anchor), std::abs(cursor - anchor)};
}

std::u16string SurroundingText::withComposition() const {
  auto whole = known ? text : std::u16string();
  if (marked.found()) whole.insert(static_cast<std::size_t>(std::min<std::int64_t>(marked.location, whole.size())), markedText);
  return whole;
}

std::int64_t SurroundingText::length() const {
  return static_cast<std::int64_t>((known ? text.size() : 0) + markedText.size());
}

std::optional<std::u16string> SurroundingText::substring(sim::TextRange range, sim::TextRange* actualRange) const {
  if (!known || !range.found() || range.location < 0) return std::nullopt;
  auto whole = withComposition();
  auto n = static_cast<std::int64_t>(whole.size());
  auto location = std::min(range.location, n);
  auto span = std::clamp<std::int64_t>(range.length, 0, n - location);
  if (actualRange != nullptr) *actualRange = {location, span};
  return whole.substr(static_cast<std::size_t>(location), static_cast<std::size_t>(span));
}

std::optional<sim::TextRange> SurroundingText::deletionFor(sim::TextRange replacement) const {
  const sim::TextRange none{cursor, 0};
  if (marked.found()) {
    if (!replacement.found() || replacement == marked) return none;
    return std::nullopt;
  }
  if (!known) {
    return !replacement.found() || replacement.length == 0 ? std::optional<sim::TextRange>(none) : std::nullopt;
  }
  auto target = replacement.found() ? replacement : selection();
  auto n = static_cast<std::int64_t>(text.size());
  if (target.location < 0 || target.length < 0 || target.location + target.length > n) return std::nullopt;
  if (target.location > cursor || target.location + target.length < cursor) return std::nullopt;
  return target;
}

void SurroundingText::erase(sim::TextRange deletion) {
  if (deletion.length == 0) return;
  text.erase(static_cast<std::size_t>(deletion.location), static_cast<std::size_t>(deletion.length));
  cursor = anchor = deletion.location;
}

void SurroundingText::commit(const std::u16string& inserted) {
  auto at = caretLocation();
  marked = {};
  markedText.clear();
  if (known) {
    text.insert(static_cast<std::size_t>(at), inserted);
    cursor = anchor = at + static_cast<std::int64_t>(inserted.size());
  }
}

void SurroundingText::keepComposition() {
  if (known && composing()) {
    text.insert(static_cast<std::size_t>(marked.location), markedText);
    cursor = anchor = marked.location + static_cast<std::int64_t>(markedText.size());
  }
  dropComposition();
}

sim::TextRange selectionInComposition(sim::TextRange asked, std::int64_t length) {
  auto selection = asked.found() ? asked : sim::TextRange{length, 0};
  selection.location = std::clamp<std::int64_t>(selection.location, 0, length);
  selection.length = std::clamp<std::int64_t>(selection.length, 0, length - selection.location);
  return selection;
}

}  // namespace tamsel::platform::input_method_kit
