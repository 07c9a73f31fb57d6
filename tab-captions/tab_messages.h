#pragma once
// What the browser extension and a tab's caption host say to each other: JSON messages both ways
// (each the body of one sealed tabMessage frame) and binary audio frames from the extension (tabAudio).
// Plain values. JSON: optional fields are left out when absent and read absent when missing or null;
// a missing required key, a wrong type, a fractional Int or an unknown enumeration string anywhere
// makes the whole message unreadable; unknown keys are ignored. Wall times are milliseconds since
// 1970 (Double), media positions seconds on the video's timeline.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/wire/decode_error.h"
#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"

namespace tamsel::tab_captions {

inline constexpr std::int64_t tabProtocolVersion = 2;
inline constexpr std::int64_t tabSampleRate = 16000;

enum class TabLane { live, segments, translation };
enum class MediaReason { tick, play, pause, rate, seek, video, ad, config };

using protocol::field;

// The extension's hello.
struct ClientHello {
  static constexpr std::string_view caseName = "hello";
  std::int64_t version = 0;
  std::int64_t sampleRate = 0;
  std::string userAgent;
  bool operator==(const ClientHello&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("version", &ClientHello::version), field("sampleRate", &ClientHello::sampleRate),
                      field("userAgent", &ClientHello::userAgent)};
  }
};

// The tab's player at one instant.
struct MediaSample {
  static constexpr std::string_view caseName = "media";
  double wall = 0;
  MediaReason reason = MediaReason::tick;
  std::optional<std::string> videoId;
  double mediaTime = 0;
  bool playing = false;
  double rate = 1;
  bool ad = false;

  // Whether this sample continues `previous`'s run: not a seek, the same video (or none on both),
  // and the same advertisement flag.
  bool continues(const MediaSample& previous) const;
  bool operator==(const MediaSample&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("wall", &MediaSample::wall),         field("reason", &MediaSample::reason),
                      field("videoId", &MediaSample::videoId),   field("mediaTime", &MediaSample::mediaTime),
                      field("playing", &MediaSample::playing),   field("rate", &MediaSample::rate),
                      field("ad", &MediaSample::ad)};
  }
};

// The extension's report that it showed a host message.
struct ShownAck {
  static constexpr std::string_view caseName = "shown";
  enum class Kind { live, translation, cues };
  Kind kind = Kind::live;
  std::int64_t run = 0;
  std::int64_t rev = 0;
  double wall = 0;
  std::optional<std::int64_t> revealed;
  bool operator==(const ShownAck&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("kind", &ShownAck::kind), field("run", &ShownAck::run), field("rev", &ShownAck::rev),
                      field("wall", &ShownAck::wall), field("revealed", &ShownAck::revealed)};
  }
};

// Caption settings; without "type", also the stored form of the user's tab-caption settings.
struct TabConfig {
  static constexpr std::string_view caseName = "configure";
  std::optional<std::string> language;  // absent: detect
  std::optional<std::string> target;    // absent: no translation
  std::vector<TabLane> lanes;           // written even when empty
  bool operator==(const TabConfig&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("language", &TabConfig::language), field("target", &TabConfig::target),
                      field("lanes", &TabConfig::lanes)};
  }
};

// The host's hello, sent when a connection's host starts and after each change of its settings.
struct HostReady {
  static constexpr std::string_view caseName = "ready";
  std::int64_t version = tabProtocolVersion;
  std::string model;
  std::vector<TabLane> lanes;
  std::vector<TabLane> available;
  std::optional<std::string> language;
  std::optional<std::string> target;
  double pulse = 0;
  std::string host;
  bool operator==(const HostReady&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("version", &HostReady::version),   field("model", &HostReady::model),
                      field("lanes", &HostReady::lanes),       field("available", &HostReady::available),
                      field("language", &HostReady::language), field("target", &HostReady::target),
                      field("pulse", &HostReady::pulse),       field("host", &HostReady::host)};
  }
};

// The current text of the live lane, or (with "target") of the translation lane.
struct LiveText {
  static constexpr std::string_view caseName = "live";
  std::int64_t run = 0;
  std::optional<std::string> target;
  std::int64_t session = 0;
  std::int64_t rev = 0;
  std::string text;        // the whole current text
  std::int64_t stable = 0;  // UTF-16 code units of its final prefix
  std::optional<std::string> language;
  double audioWall = 0;
  double sentWall = 0;
  bool operator==(const LiveText&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("run", &LiveText::run),         field("target", &LiveText::target),
                      field("session", &LiveText::session), field("rev", &LiveText::rev),
                      field("text", &LiveText::text),       field("stable", &LiveText::stable),
                      field("language", &LiveText::language), field("audioWall", &LiveText::audioWall),
                      field("sentWall", &LiveText::sentWall)};
  }
};

// One timed caption on the video's timeline.
struct WireCue {
  double start = 0;
  double end = 0;
  std::vector<std::string> lines;
  std::optional<std::vector<std::string>> original;  // a translated cue's source lines
  bool operator==(const WireCue&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("start", &WireCue::start), field("end", &WireCue::end), field("lines", &WireCue::lines),
                      field("original", &WireCue::original)};
  }
};

struct CueBatch {
  static constexpr std::string_view caseName = "cues";
  std::int64_t run = 0;
  std::int64_t rev = 0;
  std::optional<std::string> videoId;
  bool ad = false;
  std::optional<std::string> language;
  std::vector<WireCue> cues;
  double start = 0;
  double end = 0;
  double audioWall = 0;
  double sentWall = 0;
  bool operator==(const CueBatch&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("run", &CueBatch::run),           field("rev", &CueBatch::rev),
                      field("videoId", &CueBatch::videoId),   field("ad", &CueBatch::ad),
                      field("language", &CueBatch::language), field("cues", &CueBatch::cues),
                      field("start", &CueBatch::start),       field("end", &CueBatch::end),
                      field("audioWall", &CueBatch::audioWall), field("sentWall", &CueBatch::sentWall)};
  }
};

// A new run began (the first run of a connection is not announced).
struct RunReset {
  static constexpr std::string_view caseName = "reset";
  std::int64_t run = 0;
  MediaReason reason = MediaReason::tick;
  bool operator==(const RunReset&) const = default;
  static constexpr auto fields() { return std::tuple{field("run", &RunReset::run), field("reason", &RunReset::reason)}; }
};

// The host's error: exactly "type" and "message".
struct HostError {
  static constexpr std::string_view caseName = "error";
  std::string message;
  bool operator==(const HostError&) const = default;
  static constexpr auto fields() { return std::tuple{field("message", &HostError::message)}; }
};

using TabClientMessage = std::variant<ClientHello, MediaSample, ShownAck, TabConfig>;
using TabHostMessage = std::variant<HostReady, LiveText, CueBatch, RunReset, HostError>;

// UTF-8 JSON text, keys sorted, "/" unescaped. Fails on a non-finite number (such a message is not
// sent) and on text that is not UTF-8; the error is the JSON writer's description.
std::expected<std::string, std::string> encodeClientMessage(const TabClientMessage& message);
std::expected<std::string, std::string> encodeHostMessage(const TabHostMessage& message);
// From a tabMessage body. An unknown "type" fails with "unknown client message " / "unknown host
// message " followed by the received value.
std::expected<TabClientMessage, protocol::DecodeError> decodeClientMessage(std::string_view text);
std::expected<TabHostMessage, protocol::DecodeError> decodeHostMessage(std::string_view text);
// One record alone, without "type" (the stored TabConfig, the trace's nested records).
std::expected<std::string, std::string> encodeTabConfig(const TabConfig& config);
std::expected<TabConfig, protocol::DecodeError> decodeTabConfig(std::string_view text);

// One audio frame: the wall time (ms) of its first sample as a little-endian binary64, then mono
// little-endian binary32 samples at 16000 Hz; no header, count or padding.
struct PCMFrame {
  double wall = 0;
  std::vector<float> samples;

  // None when the length is under 8 or not a multiple of 4. Sample values are taken as they are.
  static std::optional<PCMFrame> from(std::span<const std::uint8_t> bytes);
  double seconds() const { return static_cast<double>(samples.size()) / static_cast<double>(tabSampleRate); }
};

}  // namespace tamsel::tab_captions

namespace tamsel::protocol {
template <>
struct EnumText<tab_captions::TabLane> {
  static constexpr std::string_view typeName = "TabLane";
  static constexpr std::array<std::string_view, 3> names{"live", "segments", "translation"};
};
template <>
struct EnumText<tab_captions::MediaReason> {
  static constexpr std::string_view typeName = "MediaReason";
  static constexpr std::array<std::string_view, 8> names{"tick", "play", "pause", "rate", "seek", "video", "ad", "config"};
};
template <>
struct EnumText<tab_captions::ShownAck::Kind> {
  static constexpr std::string_view typeName = "ShownAck.Kind";
  static constexpr std::array<std::string_view, 3> names{"live", "translation", "cues"};
};
}  // namespace tamsel::protocol
