// The envelopes' coding is generic (json_coding.h); instantiated here and in server_message.cpp
// so that every user of the families shares one copy.
#include "protocol/envelope/client_message.h"

#include "protocol/envelope/message_coding.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::protocol {

nlohmann::json encodeMessage(const ClientMessage& message) { return encode(message); }
std::expected<ClientMessage, DecodeError> decodeClientMessage(const nlohmann::json& json) {
  return decode<ClientMessage>(json);
}

}  // namespace tamsel::protocol
