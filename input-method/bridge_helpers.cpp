#include "input-method/bridge_helpers.h"

namespace tamsel::input_method {

namespace {
bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
}  // namespace

std::string lastCharacters(const std::string& text, std::size_t count) {
  std::size_t start = text.size();
  for (std::size_t seen = 0; start > 0 && seen < count; ++seen) {
    do --start;
    while (start > 0 && continuation(static_cast<unsigned char>(text[start])));
  }
  return text.substr(start);
}

std::string firstCharacters(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    do ++end;
    while (end < text.size() && continuation(static_cast<unsigned char>(text[end])));
  }
  return text.substr(0, end);
}

}  // namespace tamsel::input_method
