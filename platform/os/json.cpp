#include "platform/os/json.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/base/utf8.h"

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

std::expected<nlohmann::json, JSONReadError> parseJSON(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception& error) {
    // nlohmann's message quotes the bytes it last read; from a peer they need not be UTF-8, and an
    // error text that is not cannot be written into a reply or a JSON log line.
    return std::unexpected(JSONReadError{repairedUTF8(error.what())});
  }
}

}  // namespace tamsel::platform
