#include "platform/base/safetensors_header.h"

namespace tamsel::platform {

std::string SafetensorsHeaderError::description() const {
  switch (kind) {
    case Kind::tooShort:
      return "too short for a safetensors header";
    case Kind::badLength:
      return "header length " + std::to_string(headerLength) + " does not fit the file";
    case Kind::notJSON:
      return "header is not valid JSON: " + detail;
    case Kind::notObject:
      return "header is not a JSON object";
  }
  return "malformed safetensors header";
}

std::uint64_t safetensorsHeaderLength(std::span<const std::uint8_t, 8> prefix) {
  std::uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = (length << 8) | prefix[static_cast<std::size_t>(i)];
  return length;
}

std::expected<SafetensorsHeader, SafetensorsHeaderError> parseSafetensorsHeader(std::span<const std::uint8_t> file,
                                                                                  std::uint64_t limit) {
  using Kind = SafetensorsHeaderError::Kind;
  if (file.size() < 8) return std::unexpected(SafetensorsHeaderError{Kind::tooShort, 0, {}});
  const std::uint64_t length = safetensorsHeaderLength(file.first<8>());
  if (length < 1 || length >= limit || length > file.size() - 8) {
    return std::unexpected(SafetensorsHeaderError{Kind::badLength, length, {}});
  }
  const auto text = file.subspan(8, static_cast<std::size_t>(length));
  nlohmann::json object;
  try {
    // Strict: no comments, nothing after the value but the padding's spaces.
    object = nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(SafetensorsHeaderError{Kind::notJSON, length, error.what()});
  }
  if (!object.is_object()) return std::unexpected(SafetensorsHeaderError{Kind::notObject, length, {}});
  return SafetensorsHeader{std::move(object), file.subspan(8 + static_cast<std::size_t>(length))};
}

}  // namespace tamsel::platform
