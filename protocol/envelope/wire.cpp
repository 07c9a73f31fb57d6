#include "protocol/envelope/wire.h"

#include <nlohmann/json.hpp>

#include "protocol/envelope/message_coding.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::protocol {
namespace {

std::expected<Frame, platform::JSONWriteError> messageFrame(const nlohmann::json& json) {
  auto text = platform::wireJSON(json);
  if (!text) return std::unexpected(std::move(text.error()));
  return Frame::message(Bytes(text->begin(), text->end()));
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<Frame, platform::JSONWriteError> Wire::frame(const ClientMessage& message) {
  return messageFrame(encodeMessage(message));
}

std::expected<Frame, platform::JSONWriteError> Wire::frame(const ServerMessage& message) {
  return messageFrame(encodeMessage(message));
}

std::expected<ClientMessage, DecodeError> Wire::clientMessage(std::span<const std::uint8_t> bytes) {
  auto json = parseMessageJSON(asText(bytes));
  if (!json) return std::unexpected(std::move(json.error()));
  return decodeClientMessage(*json);
}

std::expected<ServerMessage, DecodeError> Wire::serverMessage(std::span<const std::uint8_t> bytes) {
  auto json = parseMessageJSON(asText(bytes));
  if (!json) return std::unexpected(std::move(json.error()));
  return decodeServerMessage(*json);
}

}  // namespace tamsel::protocol
