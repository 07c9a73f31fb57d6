#pragma once
// Small text helpers of the Bridge's files: UTF-16 conversions, lengths and the log's pieces.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sim/desk_text.h"

namespace tamsel::input_method {

inline std::u16string utf16(const std::string& text) { return platform::sim::utf16FromUTF8(text).value_or(u""); }
inline std::string utf8(const std::u16string& text) { return platform::sim::utf8FromUTF16(text).value_or(""); }
inline std::int64_t utf16Length(const std::string& text) { return static_cast<std::int64_t>(utf16(text).size()); }
inline std::string pidText(std::optional<std::int32_t> pid, std::string_view absent) {
  return pid ? std::to_string(*pid) : std::string(absent);
}
inline std::string boolText(bool value) { return value ? "true" : "false"; }
inline std::string shortID(const std::string& uuid) { return uuid.substr(0, 8); }
// The last or first `count` characters (code points) of a UTF-8 text.
std::string lastCharacters(const std::string& text, std::size_t count);
std::string firstCharacters(const std::string& text, std::size_t count);

}  // namespace tamsel::input_method
