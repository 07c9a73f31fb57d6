#pragma once
// The messages of the python cross-check (cross_check.py builds the same ones), as whole frames.
#include <map>
#include <string>

#include "protocol/wire/wire.h"

namespace tamsel::protocol::testing {

inline std::map<std::string, Bytes> crossCheckFrames() {
  const platform::Uuid job = *platform::Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001");
  auto client = [](const ClientMessage& message) { return Wire::frame(message).value().encoded(); };
  auto server = [](const ServerMessage& message) { return Wire::frame(message).value().encoded(); };
  return {
      {"hello", client({ClientMessage::Hello{{ProtocolVersion::v1(), ProtocolVersion::v3(), ClientKind::commandLine,
                                              "tamsel-cli/ß \"quoted\" 😀", "2.0 (b/7)\n"}}})},
      {"welcome", server({ServerMessage::Welcome{
                      {ProtocolVersion::v3(), AccessLevel::transcription,
                       {Capability::status, Capability::liveTranscription, Capability::mods}, Limits::standard(),
                       "Tamsel on Ösel", "1.0 b7"}}})},
      {"refused", server({ServerMessage::Refused{{RefusalReason::version, "speaks 1…3 / not 9"}}})},
      {"error", server({ServerMessage::Error{{ProtocolErrorCode::unknownJob, "no job \\ here",
                                              RequestID{18446744073709551615u}, StreamID{0}, JobID{job}}}})},
      {"audio", Frame::audio({StreamID{7}, 1600, {0.25f, -1.0f, 0.0f}}).encoded()},
  };
}

}  // namespace tamsel::protocol::testing
