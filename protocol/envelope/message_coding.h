#pragma once
// The envelopes as JSON values, for Wire and for tests that look inside the JSON.
#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "protocol/envelope/client_message.h"
#include "protocol/envelope/server_message.h"
#include "protocol/wire/decode_error.h"

namespace tamsel::protocol {

nlohmann::json encodeMessage(const ClientMessage& message);
nlohmann::json encodeMessage(const ServerMessage& message);
std::expected<ClientMessage, DecodeError> decodeClientMessage(const nlohmann::json& json);
std::expected<ServerMessage, DecodeError> decodeServerMessage(const nlohmann::json& json);

}  // namespace tamsel::protocol
