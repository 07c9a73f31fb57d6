#pragma once
// Turns the two message families into message frames and back. The JSON is the wire form:
// keys sorted at every depth, no whitespace, "/" written "\/", non-ASCII as UTF-8.
#include <cstdint>
#include <expected>
#include <span>

#include "platform/os/json.h"
#include "protocol/envelope/client_message.h"
#include "protocol/envelope/server_message.h"
#include "protocol/wire/decode_error.h"
#include "protocol/wire/frame.h"

namespace tamsel::protocol {

struct Wire {
  Wire() = delete;

  // Fails (and nothing is to be sent) only for a non-finite floating-point value.
  static std::expected<Frame, platform::JSONWriteError> frame(const ClientMessage& message);
  static std::expected<Frame, platform::JSONWriteError> frame(const ServerMessage& message);

  // Read the bytes of a message frame.
  static std::expected<ClientMessage, DecodeError> clientMessage(std::span<const std::uint8_t> bytes);
  static std::expected<ServerMessage, DecodeError> serverMessage(std::span<const std::uint8_t> bytes);
};

}  // namespace tamsel::protocol
