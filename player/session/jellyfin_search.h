#pragma once
// The records of the server's quick search and of a title's media segments, and MediaSegment, the
// form the player uses to offer skipping. Wire keys follow JellyfinCoding's rule.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "player/client/jellyfin_item.h"

namespace tamsel::player {

// One hint of the server search; every member optional.
struct JellyfinSearchHint {
  std::optional<std::string> id{};
  std::optional<std::string> itemId{};  // the item the hint points to
  std::optional<std::string> name{};
  std::optional<std::string> type{};         // "Movie", "Series", "Episode", "Person", ...
  std::optional<std::string> matchedTerm{};  // the part of the name that matched
  std::optional<std::int64_t> productionYear{};
  std::optional<std::string> primaryImageTag{};
  std::optional<std::string> series{};  // an episode's series name

  bool operator==(const JellyfinSearchHint&) const = default;
  static constexpr auto fields() {
    return std::tuple{protocol::field("id", &JellyfinSearchHint::id),
                      protocol::field("itemId", &JellyfinSearchHint::itemId),
                      protocol::field("name", &JellyfinSearchHint::name),
                      protocol::field("type", &JellyfinSearchHint::type),
                      protocol::field("matchedTerm", &JellyfinSearchHint::matchedTerm),
                      protocol::field("productionYear", &JellyfinSearchHint::productionYear),
                      protocol::field("primaryImageTag", &JellyfinSearchHint::primaryImageTag),
                      protocol::field("series", &JellyfinSearchHint::series)};
  }
};

struct JellyfinSearchHintResult {
  std::optional<std::vector<JellyfinSearchHint>> searchHints{};
  std::optional<std::int64_t> totalRecordCount{};

  static constexpr auto fields() {
    return std::tuple{protocol::field("searchHints", &JellyfinSearchHintResult::searchHints),
                      protocol::field("totalRecordCount", &JellyfinSearchHintResult::totalRecordCount)};
  }
};

struct JellyfinMediaSegmentPage {
  struct Item {
    std::optional<std::string> type{};
    std::optional<std::int64_t> startTicks{};
    std::optional<std::int64_t> endTicks{};

    static constexpr auto fields() {
      return std::tuple{protocol::field("type", &Item::type), protocol::field("startTicks", &Item::startTicks),
                        protocol::field("endTicks", &Item::endTicks)};
    }
  };
  std::optional<std::vector<Item>> items{};

  static constexpr auto fields() { return std::tuple{protocol::field("items", &JellyfinMediaSegmentPage::items)}; }
};

// A stretch of a title the player may offer to skip, in seconds from the title's start.
struct MediaSegment {
  enum class Kind { intro, outro, recap, preview, commercial, unknown };
  Kind kind = Kind::unknown;
  double start = 0;
  double end = 0;

  bool operator==(const MediaSegment&) const = default;
  // The kind's text ("Intro", ..., "Unknown").
  static std::string_view text(Kind kind);
  // The server's segments with a start before their end, by start (equal starts keep the server's
  // order); a type other than the kinds' texts (compared with case) is `unknown`.
  static std::vector<MediaSegment> from(const JellyfinMediaSegmentPage& page);
};

}  // namespace tamsel::player
