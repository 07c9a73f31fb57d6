#include "player/session/jellyfin_session_calls.h"

#include <span>
#include <utility>

#include "player/client/jellyfin_coding.h"
#include "player/session/session_call_failure.h"

namespace tamsel::player {

namespace async = platform::async;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t at = 0; at < names.size(); ++at) {
    if (at > 0) text += ',';
    text += names[at];
  }
  return text;
}

template <class T>
std::optional<T> decodedOrNothing(const Bytes& body) {
  auto value = JellyfinCoding::decode<T>(std::span<const std::uint8_t>(body));
  if (!value) return std::nullopt;
  return std::move(*value);
}

template <class T>
async::Async<JellyfinResult<T>> cachedGet(JellyfinSession session, JellyfinCache* cache, std::string path,
                                          JellyfinQuery query) {
  const auto key = JellyfinCache::key(session.client.server(), session.userId, path, query);
  if (auto hit = cache->lookup(key)) {
    // A body that no longer decodes (another record shape) counts as absent.
    if (auto value = decodedOrNothing<T>(hit->data)) {
      if (hit->revalidate) {
        cache->revalidate(
            key, path,
            [client = session.client, path, query, token = session.token]() -> async::Async<std::optional<Bytes>> {
              auto body = co_await client.raw("GET", path, query, std::nullopt, token);
              if (!body) co_return std::nullopt;
              co_return std::move(*body);
            });
      }
      co_return std::move(*value);
    }
  }
  auto body = co_await session.client.raw("GET", path, query, std::nullopt, session.token);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto value = JellyfinCoding::decode<T>(std::span<const std::uint8_t>(*body));
  if (!value) co_return std::unexpected(JellyfinFailure{std::move(value.error())});
  cache->store(key, std::move(*body));
  co_return std::move(*value);
}

async::Async<JellyfinResult<std::vector<JellyfinItem>>> itemsOf(async::Async<JellyfinResult<JellyfinItemPage>> page) {
  auto answer = co_await std::move(page);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->items);
}

// The neighbour `step` places away (+1 or -1) from `item` in its series' episode list.
async::Async<JellyfinResult<std::optional<JellyfinItem>>> neighbour(JellyfinSessionCalls calls, JellyfinItem item,
                                                                    int step) {
  if (item.type != "Episode" || !item.seriesId) co_return std::optional<JellyfinItem>{};
  auto list = co_await calls.episodes(*item.seriesId);
  if (!list) co_return std::unexpected(std::move(list.error()));
  for (std::size_t at = 0; at < list->size(); ++at) {
    if ((*list)[at].id != item.id) continue;
    const auto next = static_cast<std::ptrdiff_t>(at) + step;
    if (next < 0 || next >= static_cast<std::ptrdiff_t>(list->size())) co_return std::optional<JellyfinItem>{};
    co_return std::optional<JellyfinItem>{std::move((*list)[static_cast<std::size_t>(next)])};
  }
  co_return std::optional<JellyfinItem>{};
}

}  // namespace

const std::vector<std::string>& JellyfinSessionCalls::detailFields() {
  static const std::vector<std::string> names{
      "Overview",        "Genres",       "Taglines",       "People",       "Chapters",
      "MediaSources",    "MediaStreams", "ProductionYear", "PremiereDate", "OfficialRating",
      "CommunityRating", "ChildCount",   "OriginalTitle",  "Trickplay",    "ProductionLocations",
      "ProviderIds"};
  return names;
}

const std::vector<std::string>& JellyfinSessionCalls::listFields() {
  static const std::vector<std::string> names{"Overview", "ProductionYear", "ChildCount", "PremiereDate"};
  return names;
}

template <class T>
async::Async<JellyfinResult<T>> JellyfinSessionCalls::get(std::string path, JellyfinQuery query) const {
  return cachedGet<T>(session_, cache_, std::move(path), std::move(query));
}

template async::Async<JellyfinResult<JellyfinItemPage>> JellyfinSessionCalls::get(std::string, JellyfinQuery) const;
template async::Async<JellyfinResult<JellyfinItem>> JellyfinSessionCalls::get(std::string, JellyfinQuery) const;
template async::Async<JellyfinResult<std::vector<JellyfinItem>>> JellyfinSessionCalls::get(std::string,
                                                                                           JellyfinQuery) const;
template async::Async<JellyfinResult<JellyfinSearchHintResult>> JellyfinSessionCalls::get(std::string,
                                                                                          JellyfinQuery) const;
template async::Async<JellyfinResult<JellyfinUserDto>> JellyfinSessionCalls::get(std::string, JellyfinQuery) const;

JellyfinQuery JellyfinSessionCalls::itemsQuery(const Query& query) const {
  JellyfinQuery sent{{"userId", session_.userId},
                     {"startIndex", std::to_string(query.startIndex)},
                     {"recursive", query.recursive ? "true" : "false"}};
  if (query.parentId) sent.emplace("parentId", *query.parentId);
  if (!query.types.empty()) sent.emplace("includeItemTypes", joined(query.types));
  if (!query.sortBy.empty()) sent.emplace("sortBy", joined(query.sortBy));
  sent.emplace("sortOrder", query.descending ? "Descending" : "Ascending");
  if (!query.fields.empty()) sent.emplace("fields", joined(query.fields));
  if (!query.filters.empty()) sent.emplace("filters", joined(query.filters));
  if (query.searchTerm) sent.emplace("searchTerm", *query.searchTerm);
  if (!query.personIds.empty()) sent.emplace("personIds", joined(query.personIds));
  if (query.limit) sent.emplace("limit", std::to_string(*query.limit));
  sent.emplace("imageTypeLimit", "1");
  sent.emplace("enableImageTypes", "Primary,Backdrop,Thumb,Logo");
  return sent;
}

async::Async<JellyfinResult<std::vector<JellyfinItem>>> JellyfinSessionCalls::views() const {
  return itemsOf(get<JellyfinItemPage>("/UserViews", {{"userId", session_.userId}}));
}

async::Async<JellyfinResult<JellyfinItemPage>> JellyfinSessionCalls::items(Query query) const {
  return get<JellyfinItemPage>("/Items", itemsQuery(query));
}

async::Async<JellyfinResult<JellyfinItem>> JellyfinSessionCalls::item(std::string id) const {
  return get<JellyfinItem>(requestPath({"Items", id}), {{"userId", session_.userId}, {"fields", joined(detailFields())}});
}

async::Async<JellyfinResult<Bytes>> JellyfinSessionCalls::itemJSON(std::string id) const {
  return session_.client.raw("GET", requestPath({"Items", id}), {{"userId", session_.userId}, {"fields", joined(detailFields())}},
                             std::nullopt, session_.token);
}

async::Async<JellyfinResult<std::vector<JellyfinItem>>> JellyfinSessionCalls::seasons(std::string series) const {
  return itemsOf(get<JellyfinItemPage>(requestPath({"Shows", series, "Seasons"}),
                                       {{"userId", session_.userId}, {"fields", joined(listFields())}}));
}

async::Async<JellyfinResult<std::vector<JellyfinItem>>> JellyfinSessionCalls::episodes(
    std::string series, std::optional<std::string> season) const {
  JellyfinQuery query{{"userId", session_.userId}, {"fields", joined(listFields()) + ",MediaSources"}};
  if (season) query.emplace("seasonId", *season);
  return itemsOf(get<JellyfinItemPage>(requestPath({"Shows", series, "Episodes"}), std::move(query)));
}

async::Async<JellyfinResult<std::vector<JellyfinItem>>> JellyfinSessionCalls::resume(std::int64_t limit) const {
  return itemsOf(get<JellyfinItemPage>("/UserItems/Resume", {{"userId", session_.userId},
                                                             {"limit", std::to_string(limit)},
                                                             {"mediaTypes", "Video"},
                                                             {"fields", joined(listFields())}}));
}

async::Async<JellyfinResult<std::vector<JellyfinItem>>> JellyfinSessionCalls::playedAgain(std::int64_t limit) const {
  // The server takes these capitalised names beside the lower-case ones.
  return itemsOf(get<JellyfinItemPage>(requestPath({"Users", session_.userId, "Items"}), {{"userId", session_.userId},
                                                                                {"Filters", "IsPlayed"},
                                                                                {"SortBy", "DatePlayed"},
                                                                                {"SortOrder", "Descending"},
                                                                                {"IncludeItemTypes", "Movie,Series"},
                                                                                {"Recursive", "true"},
                                                                                {"limit", std::to_string(limit)},
                                                                                {"fields", joined(listFields())}}));
}

async::Async<JellyfinResult<std::vector<JellyfinItem>>> JellyfinSessionCalls::nextUp(std::int64_t limit) const {
  return itemsOf(get<JellyfinItemPage>(
      "/Shows/NextUp",
      {{"userId", session_.userId}, {"limit", std::to_string(limit)}, {"fields", joined(listFields())}}));
}

async::Async<JellyfinResult<std::vector<JellyfinItem>>> JellyfinSessionCalls::latest(std::optional<std::string> parent,
                                                                                     std::int64_t limit) const {
  JellyfinQuery query{{"userId", session_.userId}, {"limit", std::to_string(limit)}, {"fields", joined(listFields())}};
  if (parent) query.emplace("parentId", *parent);
  return get<std::vector<JellyfinItem>>("/Items/Latest", std::move(query));
}

async::Async<JellyfinResult<std::optional<JellyfinItem>>> JellyfinSessionCalls::nextEpisode(JellyfinItem after) const {
  return neighbour(*this, std::move(after), +1);
}

async::Async<JellyfinResult<std::optional<JellyfinItem>>> JellyfinSessionCalls::previousEpisode(
    JellyfinItem before) const {
  return neighbour(*this, std::move(before), -1);
}

async::Async<JellyfinResult<void>> failedCall(JellyfinFailure failure) { co_return std::unexpected(std::move(failure)); }

}  // namespace tamsel::player
