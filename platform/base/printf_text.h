#pragma once
// printf-style formatting into a std::string, for the fixed formats of log lines (g++ 12 has no
// <format>). The pattern is checked against the arguments at compile time.
#include <cstdarg>
#include <string>

namespace tamsel::platform {

std::string printfText(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string vprintfText(const char* pattern, va_list args);

}  // namespace tamsel::platform
