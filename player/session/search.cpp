// The session's search hints, people search and media segments.
#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "player/client/jellyfin_coding.h"
#include "player/client/jellyfin_ticks.h"
#include "player/session/jellyfin_session_calls.h"

namespace tamsel::player {

namespace async = platform::async;

namespace {

constexpr std::array kinds{MediaSegment::Kind::intro,   MediaSegment::Kind::outro,      MediaSegment::Kind::recap,
                           MediaSegment::Kind::preview, MediaSegment::Kind::commercial, MediaSegment::Kind::unknown};

MediaSegment::Kind kindOf(const std::optional<std::string>& type) {
  if (!type) return MediaSegment::Kind::unknown;
  for (auto kind : kinds) {
    if (MediaSegment::text(kind) == *type) return kind;
  }
  return MediaSegment::Kind::unknown;
}

async::Async<JellyfinResult<std::vector<JellyfinSearchHint>>> hintsOf(
    async::Async<JellyfinResult<JellyfinSearchHintResult>> answer) {
  auto result = co_await std::move(answer);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(result->searchHints).value_or(std::vector<JellyfinSearchHint>{});
}

async::Async<JellyfinResult<std::vector<JellyfinItem>>> peopleOf(
    async::Async<JellyfinResult<JellyfinItemPage>> answer) {
  auto page = co_await std::move(answer);
  if (!page) co_return std::unexpected(std::move(page.error()));
  co_return std::move(page->items);
}

async::Async<JellyfinResult<std::vector<MediaSegment>>> segmentsOf(
    async::Async<JellyfinResult<std::vector<std::uint8_t>>> request) {
  auto body = co_await std::move(request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto page = JellyfinCoding::decode<JellyfinMediaSegmentPage>(std::span<const std::uint8_t>(*body));
  if (!page) co_return std::unexpected(JellyfinFailure{std::move(page.error())});
  co_return MediaSegment::from(*page);
}

}  // namespace

std::string_view MediaSegment::text(Kind kind) {
  switch (kind) {
    case Kind::intro:
      return "Intro";
    case Kind::outro:
      return "Outro";
    case Kind::recap:
      return "Recap";
    case Kind::preview:
      return "Preview";
    case Kind::commercial:
      return "Commercial";
    case Kind::unknown:
      return "Unknown";
  }
  return "Unknown";
}

std::vector<MediaSegment> MediaSegment::from(const JellyfinMediaSegmentPage& page) {
  std::vector<MediaSegment> segments;
  for (const auto& item : page.items.value_or(std::vector<JellyfinMediaSegmentPage::Item>{})) {
    if (!item.startTicks || !item.endTicks || *item.startTicks >= *item.endTicks) continue;
    segments.push_back({.kind = kindOf(item.type),
                        .start = JellyfinTicks::seconds(*item.startTicks),
                        .end = JellyfinTicks::seconds(*item.endTicks)});
  }
  std::ranges::stable_sort(segments, {}, &MediaSegment::start);
  return segments;
}

async::Async<JellyfinResult<std::vector<JellyfinSearchHint>>> JellyfinSessionCalls::searchHints(
    std::string term, std::int64_t limit) const {
  return hintsOf(get<JellyfinSearchHintResult>("/Search/Hints", {{"userId", session_.userId},
                                                                 {"searchTerm", std::move(term)},
                                                                 {"limit", std::to_string(limit)},
                                                                 {"includePeople", "true"},
                                                                 {"includeMedia", "true"}}));
}

async::Async<JellyfinResult<std::vector<JellyfinItem>>> JellyfinSessionCalls::persons(std::string term,
                                                                                      std::int64_t limit) const {
  return peopleOf(get<JellyfinItemPage>("/Persons", {{"userId", session_.userId},
                                                     {"searchTerm", std::move(term)},
                                                     {"limit", std::to_string(limit)},
                                                     {"enableImageTypes", "Primary"},
                                                     {"imageTypeLimit", "1"}}));
}

async::Async<JellyfinResult<std::vector<MediaSegment>>> JellyfinSessionCalls::mediaSegments(std::string itemId) const {
  return segmentsOf(session_.client.raw("GET", requestPath({"MediaSegments", itemId}), {}, std::nullopt, session_.token));
}

}  // namespace tamsel::player
