#include "platform/os/json.h"

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace tamsel::platform {
namespace {

bool allFinite(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      for (const auto& element : value) {
        if (!allFinite(element)) return false;
      }
      return true;
    default:
      return true;
  }
}

std::expected<std::string, JSONWriteError> dump(const nlohmann::json& value, int indent) {
  if (!allFinite(value)) return std::unexpected(JSONWriteError{"non-finite number"});
  try {
    // nlohmann's objects are std::map: keys already come out in ascending byte order.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(JSONWriteError{error.what()});
  }
}

}  // namespace

std::expected<std::string, JSONWriteError> wireJSON(const nlohmann::json& value) {
  auto text = dump(value, -1);
  if (!text) return text;
  // Outside strings JSON has no "/", so escaping every one touches string contents only.
  std::string out;
  out.reserve(text->size());
  for (char c : *text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::expected<std::string, JSONWriteError> plainJSON(const nlohmann::json& value) {
  return dump(value, -1);
}

std::expected<std::string, JSONWriteError> prettyJSON(const nlohmann::json& value) {
  return dump(value, 2);
}

namespace {
// nlohmann's message quotes the bytes it last read; from a peer they need not be UTF-8, and an error
// text that is not cannot be written into a reply or a JSON log line. Each invalid byte becomes U+FFFD.
std::string validUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool valid = length != 0 && i + length <= text.size();
    std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are invalid too.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)) valid = false;
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return out;
}
}  // namespace

std::expected<nlohmann::json, JSONReadError> parseJSON(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(JSONReadError{validUTF8(error.what())});
  }
}

}  // namespace tamsel::platform
