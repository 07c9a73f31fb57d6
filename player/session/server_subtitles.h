#pragma once
// The server's text subtitle tracks (SubRip and WebVTT): picked out of a media source's streams,
// shown as StreamInfo in the track menus, downloaded converted to WebVTT within safety limits,
// parsed into the timeline embedded tracks use, and remembered in a form found again on another
// title (the next episode).
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/cancellation.h"
#include "platform/os/clock.h"
#include "player/client/jellyfin_client.h"
#include "player/client/jellyfin_item.h"
#include "player/media/embedded_subtitle.h"
#include "player/media/stream_info.h"

namespace tamsel::player {

enum class JellyfinSubtitleError { unsupportedTrack, invalidResponse, limitExceeded, malformedText, requestFailed };
// The text the player shows: "The server subtitle exceeds the safety limits."
std::string_view description(JellyfinSubtitleError error);
// A cancelled call always ends with the cancellation, never with a subtitle error.
using JellyfinSubtitleFailure = std::variant<JellyfinSubtitleError, platform::async::CancellationError>;

struct JellyfinSubtitleTrack {
  int index = 0;  // in the media source, not negative
  std::string codec{};  // lower case: "srt", "subrip", "vtt" or "webvtt"
  std::optional<std::string> language{};  // as the server sent it
  std::optional<std::string> title{};
  bool forced = false;
  bool hearingImpaired = false;
  bool operator==(const JellyfinSubtitleTrack&) const = default;

  // The text subtitle streams, in stream order, the first of a repeated index only.
  static std::vector<JellyfinSubtitleTrack> tracks(std::span<const JellyfinMediaStream> streams);
  // For the menus: titled "English — Forced — SDH" from what applies.
  StreamInfo streamInfo() const;
};

struct RememberedServerSubtitle {
  std::optional<std::string> language{};  // a base code
  std::optional<std::string> title{};  // trimmed, case and diacritics folded
  bool forced = false;
  bool hearingImpaired = false;
  bool operator==(const RememberedServerSubtitle&) const = default;

  explicit RememberedServerSubtitle(const JellyfinSubtitleTrack& track);
  RememberedServerSubtitle(std::optional<std::string> language, std::optional<std::string> title, bool forced,
                           bool hearingImpaired);
  // The stream index of the track that matches (by flags, then language, then title), or nothing.
  std::optional<int> match(std::span<const JellyfinSubtitleTrack> tracks) const;

  // {"forced", "hearingImpaired", and "language", "title" when present}.
  nlohmann::json toJSON() const;
  // Nothing unless both flags are there as booleans and the texts, where present, are texts.
  static std::optional<RememberedServerSubtitle> fromJSON(const nlohmann::json& json);
};

// Trimmed of white space and line breaks, then folded case- and diacritic-insensitively.
std::string foldedSubtitleTitle(std::string_view title);

struct ServerSubtitleDocument {
  static constexpr std::size_t maximumBytes = 4 * 1024 * 1024;
  static constexpr std::size_t maximumCues = 50'000;
  static constexpr std::size_t maximumCueTextBytes = 65'536;

  // A WebVTT (or SubRip-timed) document as cues; the whole document fails on one bad block.
  // Checks the current task's cancellation once per block.
  static std::expected<EmbeddedSubtitleTimeline, JellyfinSubtitleFailure> parse(std::span<const std::uint8_t> data);
  // Seconds of "01:02.003" or "00:00:01,500"; nothing for anything else.
  static std::optional<double> timestamp(std::string_view text);
};

// The track from the server converted to WebVTT, within the document's limits: nothing is sent
// unless the ids are safe (letters, digits, "-" and "_", 1 to 256 bytes) and the track readable; only
// a 200 answer is read (no redirect is followed); the body is cut off 45 s after its head on
// `clock`. The calling task's cancellation ends it with the cancellation error.
platform::async::Async<std::expected<EmbeddedSubtitleTimeline, JellyfinSubtitleFailure>> subtitleTimeline(
    const JellyfinSession& session, std::string itemID, std::string mediaSourceID, JellyfinSubtitleTrack track,
    platform::Clock& clock);

}  // namespace tamsel::player
