#include "tab-captions/tab_messages.h"

#include <bit>
#include <cstring>

#include "platform/os/json.h"
#include "tab-captions/flat_cases.h"

namespace tamsel::tab_captions {

namespace {

std::expected<std::string, std::string> written(const nlohmann::json& json) {
  auto text = platform::plainJSON(json);
  if (!text) return std::unexpected(text.error().description());
  return std::move(*text);
}

template <class Variant>
std::expected<Variant, protocol::DecodeError> readFlat(std::string_view text, std::string_view unknownText) {
  auto json = protocol::parseMessageJSON(text);
  if (!json) return std::unexpected(json.error());
  return decodeFlat<Variant>(*json, unknownText);
}

}  // namespace

bool MediaSample::continues(const MediaSample& previous) const {
  return reason != MediaReason::seek && videoId == previous.videoId && ad == previous.ad;
}

std::expected<std::string, std::string> encodeClientMessage(const TabClientMessage& message) {
  return written(encodeFlat(message));
}

std::expected<std::string, std::string> encodeHostMessage(const TabHostMessage& message) {
  return written(encodeFlat(message));
}

std::expected<TabClientMessage, protocol::DecodeError> decodeClientMessage(std::string_view text) {
  return readFlat<TabClientMessage>(text, "unknown client message ");
}

std::expected<TabHostMessage, protocol::DecodeError> decodeHostMessage(std::string_view text) {
  return readFlat<TabHostMessage>(text, "unknown host message ");
}

std::expected<std::string, std::string> encodeTabConfig(const TabConfig& config) {
  return written(protocol::encode(config));
}

std::expected<TabConfig, protocol::DecodeError> decodeTabConfig(std::string_view text) {
  return protocol::decodeText<TabConfig>(text);
}

std::optional<PCMFrame> PCMFrame::from(std::span<const std::uint8_t> bytes) {
  static_assert(std::endian::native == std::endian::little, "the frame's numbers are little-endian, as this machine's");
  if (bytes.size() < 8 || bytes.size() % 4 != 0) return std::nullopt;
  PCMFrame frame;
  std::memcpy(&frame.wall, bytes.data(), 8);
  frame.samples.resize((bytes.size() - 8) / 4);
  if (!frame.samples.empty()) std::memcpy(frame.samples.data(), bytes.data() + 8, frame.samples.size() * 4);
  return frame;
}

}  // namespace tamsel::tab_captions
