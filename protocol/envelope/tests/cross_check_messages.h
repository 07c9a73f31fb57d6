#pragma once
// The messages of the python cross-check (cross_check.py builds the same ones), as whole frames.
#include <map>
#include <string>

#include "protocol/envelope/wire.h"

namespace tamsel::protocol::testing {

inline std::map<std::string, Bytes> crossCheckFrames() {
  const platform::Uuid job = *platform::Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001");
  auto client = [](const ClientMessage& message) { return Wire::frame(message).value().encoded(); };
  auto server = [](const ServerMessage& message) { return Wire::frame(message).value().encoded(); };
  return {
      {"hello", client({ClientMessage::Hello{{ProtocolVersion::v1(), ProtocolVersion::v3(), ClientKind::commandLine,
                                              "tamsel-cli/ß \"quoted\" 😀", "2.0 (b/7)\n"}}})},
      {"welcome", server({ServerMessage::Welcome{{ProtocolVersion::v3(),
                                                  AccessLevel::transcription,
                                                  {Capability::status, Capability::liveTranscription, Capability::mods},
                                                  Limits::standard(),
                                                  "Tamsel on Ösel",
                                                  "1.0 b7"}}})},
      {"refused", server({ServerMessage::Refused{{RefusalReason::version, "speaks 1…3 / not 9"}}})},
      {"error", server({ServerMessage::Error{{ProtocolErrorCode::unknownJob, "no job \\ here",
                                              RequestID{18446744073709551615u}, StreamID{0}, JobID{job}}}})},
      {"audio", Frame::audio({StreamID{7}, 1600, {0.25f, -1.0f, 0.0f}}).encoded()},
      {"status", client({ClientMessage::Status{{RequestID{7}}}})},
      {"jobAttachAudio", client({ClientMessage::JobAttachAudio{JobID{job}, StreamID{5}}})},
      {"jobGet", client({ClientMessage::JobGet{RequestID{9}, JobID{job}, 3}})},
      {"jobStart",
       client({ClientMessage::JobStart{
           RequestID{10}, {{JobSource::Path{"/Users/ö/Talk \"1\".m4a"}}, std::nullopt, JobWords::aligned, "ключ"}}})},
      {"captionStart",
       client({ClientMessage::CaptionStart{{StreamID{6},
                                            0,
                                            160000,
                                            9223372036854775807u,
                                            std::nullopt,
                                            {Language{"de"}, Language{"zh-Hans"}},
                                            CaptionEngine::streaming,
                                            std::map<std::string, std::string>{{"player.streaming.textSlots", "256"},
                                                                               {"player.streaming.brannet", "1"}}}}})},
      {"chooseMod", client({ClientMessage::ChooseMod{RequestID{12}, ModChoice{}}})},
      {"captionAccepted", server({ServerMessage::CaptionAccepted{StreamID{3}, 480000}})},
      {"captionDone", server({ServerMessage::CaptionDone{StreamID{3}, std::nullopt}})},
      {"liveTranscript", server({ServerMessage::LiveTranscript{{{StreamID{3}, 2, "Grüße, 世界 😀", false, 4}}}})},
      {"mods", server({ServerMessage::Mods{RequestID{12},
                                           {"Vesk",
                                            "older/slang",
                                            {{"registry:legal", "Legal", ModEntry::Section::download, 40},
                                             {"older/slang", "slang", ModEntry::Section::older, std::nullopt}},
                                            2,
                                            std::nullopt}}})},
      {"jobWindow", server({ServerMessage::JobWindow{JobID{job},
                                                     {0,
                                                      MediaTimeRange(MediaTime::samples(0), MediaTime::samples(32000)),
                                                      Language{"English"},
                                                      "hi there",
                                                      {6023, -1},
                                                      {{0, "hi", MediaTime(1, 2), MediaTime::microseconds(900000)}},
                                                      {},
                                                      WindowAdvance::committedWordEnd}}})},
  };
}

}  // namespace tamsel::protocol::testing
