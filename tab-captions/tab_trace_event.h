#pragma once
// One event of the tab trace: a flat JSON object, "type" the case name and the case's fields beside
// it, records (MediaSample, ShownAck, TabConfig, WireCue) nested in their own JSON form. "wall",
// "audioWall", "startWall" and "endWall" are the browser's wall times (ms), "received" and "sent"
// the host's; "start" and "end" media seconds, "appendMs" a duration in ms.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/wire/decode_error.h"
#include "tab-captions/tab_messages.h"

namespace tamsel::tab_captions {

namespace trace {

// A run started: its number, start wall time, reason, and the video and ad flag it began for.
struct Run {
  static constexpr std::string_view caseName = "run";
  std::int64_t run = 0;
  double wall = 0;
  MediaReason reason = MediaReason::tick;
  std::optional<std::string> videoId;
  bool ad = false;
  bool operator==(const Run&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("run", &Run::run), field("wall", &Run::wall), field("reason", &Run::reason),
                      field("videoId", &Run::videoId), field("ad", &Run::ad)};
  }
};

// An audio frame kept for a run: its first sample's position in the run, wall time, sample count.
struct PCM {
  static constexpr std::string_view caseName = "pcm";
  std::int64_t run = 0;
  std::int64_t sample = 0;
  double wall = 0;
  std::int64_t count = 0;
  double received = 0;
  bool operator==(const PCM&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("run", &PCM::run), field("sample", &PCM::sample), field("wall", &PCM::wall),
                      field("count", &PCM::count), field("received", &PCM::received)};
  }
};

struct Media {
  static constexpr std::string_view caseName = "media";
  MediaSample media;
  bool operator==(const Media&) const = default;
  static constexpr auto fields() { return std::tuple{field("media", &Media::media)}; }
};

// A live-lane revision, with the recogniser's texts before any clean-up.
struct Live {
  static constexpr std::string_view caseName = "live";
  std::int64_t run = 0;
  std::int64_t session = 0;
  std::int64_t rev = 0;
  std::string transcript;
  std::string finalized;
  double audioWall = 0;
  double appendMs = 0;
  double sent = 0;
  bool operator==(const Live&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("run", &Live::run),           field("session", &Live::session),
                      field("rev", &Live::rev),           field("transcript", &Live::transcript),
                      field("finalized", &Live::finalized), field("audioWall", &Live::audioWall),
                      field("appendMs", &Live::appendMs), field("sent", &Live::sent)};
  }
};

// A translation-lane revision; `cuts` (the drift cuts of the append) is written under "count".
struct Translation {
  static constexpr std::string_view caseName = "translation";
  std::int64_t run = 0;
  std::int64_t session = 0;
  std::int64_t rev = 0;
  std::string text;
  std::int64_t stable = 0;
  std::string target;
  std::int64_t cuts = 0;
  double audioWall = 0;
  double appendMs = 0;
  double sent = 0;
  bool operator==(const Translation&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("run", &Translation::run),           field("session", &Translation::session),
                      field("rev", &Translation::rev),           field("text", &Translation::text),
                      field("stable", &Translation::stable),     field("target", &Translation::target),
                      field("count", &Translation::cuts),        field("audioWall", &Translation::audioWall),
                      field("appendMs", &Translation::appendMs), field("sent", &Translation::sent)};
  }
};

// A captioned segment placed on the media timeline, with the cues built from it.
struct Segment {
  static constexpr std::string_view caseName = "segment";
  std::int64_t run = 0;
  std::int64_t rev = 0;
  double start = 0;
  double end = 0;
  double startWall = 0;
  double endWall = 0;
  std::string header;
  std::string text;
  std::vector<WireCue> cues;
  double sent = 0;
  bool operator==(const Segment&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("run", &Segment::run),         field("rev", &Segment::rev),
                      field("start", &Segment::start),     field("end", &Segment::end),
                      field("startWall", &Segment::startWall), field("endWall", &Segment::endWall),
                      field("header", &Segment::header),   field("text", &Segment::text),
                      field("cues", &Segment::cues),       field("sent", &Segment::sent)};
  }
};

struct Shown {
  static constexpr std::string_view caseName = "shown";
  ShownAck ack;
  double received = 0;
  bool operator==(const Shown&) const = default;
  static constexpr auto fields() { return std::tuple{field("ack", &Shown::ack), field("received", &Shown::received)}; }
};

// A configure message: what was asked for, and the host's settings in effect when it arrived.
struct Config {
  static constexpr std::string_view caseName = "config";
  TabConfig requested;
  TabConfig applied;
  bool operator==(const Config&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("requested", &Config::requested), field("applied", &Config::applied)};
  }
};

}  // namespace trace

using TabTraceEvent =
    std::variant<trace::Run, trace::PCM, trace::Media, trace::Live, trace::Translation, trace::Segment, trace::Shown,
                 trace::Config>;

// One line's JSON: keys sorted, "/" unescaped; fails on a non-finite number.
std::expected<std::string, std::string> encodeTraceEvent(const TabTraceEvent& event);
// An unknown "type" fails at the "type" key with "unknown trace event " and the value.
std::expected<TabTraceEvent, protocol::DecodeError> decodeTraceEvent(std::string_view text);

}  // namespace tamsel::tab_captions
