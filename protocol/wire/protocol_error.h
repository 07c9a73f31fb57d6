#pragma once
// The error reply of the service protocol: both the payload of the server message `error` and an
// error value that operations fail with and pass upwards unchanged.
#include <optional>
#include <string>

#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::protocol {

enum class ProtocolErrorCode {
  forbidden,       // the message needs an access level that the connection does not have
  badRequest,      // unreadable, or inconsistent with the connection's state
  unknownStream,   // names a stream that is not open on the connection
  unknownJob,      // names a job the server does not know or that belongs to another client
  creditExceeded,  // more audio bytes than granted
  tooManyStreams,  // opening the stream would pass the connection's stream limit
  unavailable,     // the server cannot offer the service now
  failed,          // the work itself failed
};

template <>
struct EnumText<ProtocolErrorCode> {
  static constexpr std::string_view typeName = "ProtocolErrorCode";
  static constexpr std::array<std::string_view, 8> names{
      "forbidden", "badRequest", "unknownStream", "unknownJob", "creditExceeded", "tooManyStreams", "unavailable",
      "failed"};
};

struct ProtocolError {
  ProtocolErrorCode code = ProtocolErrorCode::failed;
  std::string message;  // a sentence for people and logs
  std::optional<RequestID> request;
  std::optional<StreamID> stream;
  std::optional<JobID> job;

  // e.g. badRequest: audio out of sequence
  std::string description() const { return std::string(name(code)) + ": " + message; }
  bool operator==(const ProtocolError&) const = default;

  static constexpr auto fields() {
    return std::tuple{field("code", &ProtocolError::code), field("message", &ProtocolError::message),
                      field("request", &ProtocolError::request), field("stream", &ProtocolError::stream),
                      field("job", &ProtocolError::job)};
  }
};

}  // namespace tamsel::protocol
