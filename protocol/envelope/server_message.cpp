#include "protocol/envelope/server_message.h"

#include "protocol/envelope/message_coding.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::protocol {

nlohmann::json encodeMessage(const ServerMessage& message) { return encode(message); }
std::expected<ServerMessage, DecodeError> decodeServerMessage(const nlohmann::json& json) {
  return decode<ServerMessage>(json);
}

}  // namespace tamsel::protocol
