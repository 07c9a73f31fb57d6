#pragma once
// The contract of both envelope readers: any bytes read or fail with a described error, and a message
// that reads writes a frame that reads back to an equal message and writes the same bytes again.
#include "fuzz/support/fuzz_target.h"
#include "protocol/envelope/wire.h"

namespace tamsel::fuzz {

template <class Message>
void checkEnvelope(std::span<const std::uint8_t> bytes,
                   std::expected<Message, protocol::DecodeError> (*read)(std::span<const std::uint8_t>)) {
  const auto message = read(bytes);
  if (!message) {
    TAMSEL_CHECK(!message.error().description().empty(), "a decode error without a description");
    return;
  }
  const auto frame = protocol::Wire::frame(*message);
  TAMSEL_CHECK(frame.has_value(), "a message read from JSON text cannot be written");
  const auto again = read(*frame->messageBytes());
  TAMSEL_CHECK(again.has_value(), "a written message does not read back");
  TAMSEL_CHECK(*again == *message, "a written message reads back as another");
  TAMSEL_CHECK(protocol::Wire::frame(*again)->encoded() == frame->encoded(), "a message writes two texts");
}

}  // namespace tamsel::fuzz
