#pragma once
// printf-style formatting in the "C" locale whatever the process's locale is (a Qt host sets the
// user's): "." as the decimal point, no grouping, as the statistics texts need.
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::player {

[[gnu::format(printf, 1, 2)]] std::string cFormat(const char* pattern, ...);
// The non-empty parts in order with `separator` between them.
std::string joinPresent(const std::vector<std::string>& parts, std::string_view separator);
// "on" or "off".
inline std::string onOff(bool on) { return on ? "on" : "off"; }

}  // namespace tamsel::player
