#pragma once
// printf-style formatting in the "C" locale whatever the process's locale is (a Qt host sets the
// user's): "." as the decimal point, no grouping, as the statistics texts need.
#include <string>

namespace tamsel::player {

[[gnu::format(printf, 1, 2)]] std::string cFormat(const char* pattern, ...);

}  // namespace tamsel::player
