#include "player/library/library_search.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "platform/async/cancellation.h"
#include "platform/base/internet_date.h"
#include "player/library/library_search_text.h"
#include "player/session/jellyfin_session_calls.h"

namespace tamsel::player {

namespace async = platform::async;
using Clock = std::chrono::system_clock;
using Items = std::vector<JellyfinItem>;

struct LibrarySearch::Index {
  std::vector<Entry> entries;  // in the server's order (by sort name)
};

namespace {

constexpr double freshSeconds = 600;
constexpr std::int64_t indexLimit = 20000;
constexpr std::string_view separator = " \u00b7 ";

std::string secondsText(std::chrono::steady_clock::time_point since) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.3f seconds", seconds);
  return text;
}

JellyfinSessionCalls calls(const JellyfinSession& session, JellyfinCache* cache) {
  return JellyfinSessionCalls(session, cache != nullptr ? *cache : JellyfinCache::shared());
}

async::Async<JellyfinResult<Items>> itemsOf(JellyfinSessionCalls calls, JellyfinSessionCalls::Query query) {
  auto page = co_await calls.items(std::move(query));
  if (!page) co_return std::unexpected(std::move(page.error()));
  co_return std::move(page->items);
}

template <class T>
async::Async<T> valueOf(async::Task<T> task) {
  co_return co_await task.value();
}
// Awaits a child task; cancelling the awaiting task cancels the child.
template <class T>
async::Async<T> awaitChild(async::Task<T> task) {
  std::function<void()> onCancel = [task] { task.cancel(); };
  co_return co_await async::withCancellationHandler(valueOf(task), std::move(onCancel));
}

// An internet date-time ("2024-05-01T12:30:00.1234567Z", or with "+02:00"), with or without
// fractional seconds; a zone is required.
std::optional<Clock::time_point> internetDate(std::string_view text) {
  const auto date = platform::InternetDateTime::parse(text);
  const auto utc = date ? date->utc() : std::nullopt;
  if (!utc) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(utc->time_since_epoch()));
}

bool stableDescending(const SearchResult& a, const SearchResult& b) { return a.score > b.score; }

std::shared_ptr<const LibrarySearch::Index> indexOf(const Items& items) {
  auto index = std::make_shared<LibrarySearch::Index>();
  index->entries.reserve(items.size());
  for (const auto& item : items) {
    LibrarySearch::Entry entry{.item = item, .names = {}, .created = item.dateCreated ? internetDate(*item.dateCreated) : std::nullopt};
    for (const auto* name : {&item.name, &item.originalTitle, &item.sortName}) {
      if (!*name) continue;
      auto folded = LibrarySearch::Folded::of(**name);
      if (!folded.empty()) entry.names.push_back(std::move(folded));
    }
    index->entries.push_back(std::move(entry));
  }
  return index;
}

}  // namespace

std::string_view SearchResult::rawValue(Kind kind) {
  switch (kind) {
    case Kind::film: return "Film";
    case Kind::series: return "Series";
    case Kind::episode: return "Episode";
    case Kind::person: return "Person";
  }
  return "Film";
}

std::optional<SearchResult::Kind> SearchResult::kindNamed(std::string_view raw) {
  for (const Kind kind : {Kind::film, Kind::series, Kind::episode, Kind::person})
    if (rawValue(kind) == raw) return kind;
  return std::nullopt;
}

LibrarySearch::LibrarySearch(JellyfinSession session, JellyfinCache* cache, WallClock now)
    : session_(std::move(session)), cache_(cache), now_(now ? std::move(now) : WallClock([] { return Clock::now(); })) {}

std::shared_ptr<const LibrarySearch::Index> LibrarySearch::current() const {
  const std::lock_guard guard(lock_);
  return titles_;
}

std::vector<JellyfinItem> LibrarySearch::titles() const {
  std::vector<JellyfinItem> items;
  if (const auto index = current())
    for (const auto& entry : index->entries) items.push_back(entry.item);
  return items;
}

std::optional<Clock::time_point> LibrarySearch::loaded() const {
  const std::lock_guard guard(lock_);
  return loaded_;
}

bool LibrarySearch::isLoading() const {
  const std::lock_guard guard(lock_);
  return loading_.has_value();
}

async::Async<JellyfinResult<Items>> LibrarySearch::load(JellyfinSession session, JellyfinCache* cache) {
  const auto start = std::chrono::steady_clock::now();
  JellyfinSessionCalls::Query query{.types = {"Movie", "Series"},
                                    .recursive = true,
                                    .sortBy = {"SortName"},
                                    .fields = {"OriginalTitle", "SortName", "DateCreated", "ProductionYear"},
                                    .startIndex = 0,
                                    .limit = indexLimit};
  auto items = co_await itemsOf(calls(session, cache), std::move(query));
  if (items) {
    platform::Logger("org.tamsel.player", "search")
        .info("search step index: " + std::to_string(items->size()) + " titles in " + secondsText(start));
  }
  co_return items;
}

async::Async<JellyfinResult<Items>> LibrarySearch::index() {
  std::optional<Load> task;
  {
    const std::lock_guard guard(lock_);
    if (titles_ && loaded_ && now_() - *loaded_ < std::chrono::duration<double>(freshSeconds)) {
      // A fresh index answers at once, and the answer restarts its window.
      loaded_ = now_();
      Items items;
      items.reserve(titles_->entries.size());
      for (const auto& entry : titles_->entries) items.push_back(entry.item);
      co_return items;
    }
    if (!loading_) loading_ = async::detached(load(session_, cache_));
    task = loading_;
  }
  auto items = co_await task->value();
  const std::lock_guard guard(lock_);
  loading_.reset();
  if (!items) co_return items;
  titles_ = indexOf(*items);  // folded once per load
  loaded_ = now_();
  co_return items;
}

double LibrarySearch::boost(const JellyfinItem& item) const {
  return bonus(item, item.dateCreated ? internetDate(*item.dateCreated) : std::nullopt);
}

double LibrarySearch::bonus(const JellyfinItem& item, std::optional<Clock::time_point> created) const {
  double bonus = 0;
  if (item.userData && item.userData->playedPercentage && *item.userData->playedPercentage > 0 &&
      !item.userData->played.value_or(false))
    bonus += 0.08;
  if (created && now_() - *created < std::chrono::seconds(5'184'000)) bonus += 0.04;
  if (item.type == "Series" || item.type == "Movie") bonus += 0.02;
  return bonus;
}

SearchResult LibrarySearch::result(const JellyfinItem& item, double score) const {
  SearchResult made{.id = item.id, .item = item, .kind = SearchResult::Kind::film, .score = score, .label = "Film"};
  if (item.type == "Episode") {
    made.kind = SearchResult::Kind::episode;
    std::vector<std::string> parts;
    if (item.seriesName && !item.seriesName->empty()) parts.push_back(*item.seriesName);
    std::string code;
    if (item.parentIndexNumber) code += "S" + std::to_string(*item.parentIndexNumber);
    if (item.indexNumber) code += "E" + std::to_string(*item.indexNumber);
    if (!code.empty()) parts.push_back(code);
    made.label = "Episode" + std::string(separator);
    for (std::size_t i = 0; i < parts.size(); ++i) made.label += (i ? " " : "") + parts[i];
    return made;
  }
  if (item.type == "Series") {
    made.kind = SearchResult::Kind::series;
    made.label = "Series";
  }
  if (item.productionYear) made.label += std::string(separator) + std::to_string(*item.productionYear);
  return made;
}

std::vector<std::pair<const LibrarySearch::Entry*, double>> LibrarySearch::rankTitles(const Index& index,
                                                                                        const Folded& query) const {
  std::vector<std::pair<const Entry*, double>> matches;
  for (const auto& entry : index.entries) {
    const double s = library_search::bestScore(query, entry.names);
    if (s >= 0.6) matches.emplace_back(&entry, s + bonus(entry.item, entry.created));
  }
  return matches;
}

std::vector<SearchResult> LibrarySearch::instant(std::string_view term) const {
  const Folded query = Folded::of(term);
  if (query.empty()) return {};
  const auto index = current();
  if (!index) return {};
  // Records only for the titles shown: ranking compares scores alone.
  auto matches = rankTitles(*index, query);
  std::ranges::stable_sort(matches, [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<SearchResult> results;
  for (std::size_t i = 0; i < std::min(shown, matches.size()); ++i)
    results.push_back(result(matches[i].first->item, matches[i].second));
  return results;
}

async::Async<JellyfinResult<Items>> LibrarySearch::serverEpisodes(std::string term) const {
  const auto start = std::chrono::steady_clock::now();
  JellyfinSessionCalls::Query query{.types = {"Episode"},
                                    .recursive = true,
                                    .sortBy = {"SortName"},
                                    .fields = {"DateCreated"},
                                    .searchTerm = std::move(term),
                                    .startIndex = 0,
                                    .limit = 40};
  auto items = co_await itemsOf(calls(session_, cache_), std::move(query));
  if (items) log_.info("search step episodes: " + std::to_string(items->size()) + " in " + secondsText(start));
  co_return items;
}

async::Async<JellyfinResult<Items>> LibrarySearch::serverPeople(std::string query) const {
  std::vector<std::string> prefixes;
  const Folded folded = Folded::ofNormal(std::move(query));
  for (const auto& word : folded.words) {
    if (library_search::characterCount(word) < 3) continue;
    std::string prefix = library_search::leadingCharacters(word, 4);
    if (std::ranges::find(prefixes, prefix) == prefixes.end()) prefixes.push_back(std::move(prefix));
  }
  if (prefixes.empty()) co_return Items{};
  std::vector<async::Task<JellyfinResult<Items>>> children;
  for (auto& prefix : prefixes) children.push_back(async::detached(calls(session_, cache_).persons(std::move(prefix), 40)));
  Items people;
  std::set<std::string> kept;
  for (std::size_t i = 0; i < children.size(); ++i) {
    auto answer = co_await awaitChild(children[i]);
    if (!answer) {
      for (std::size_t j = i + 1; j < children.size(); ++j) children[j].cancel();
      for (std::size_t j = i + 1; j < children.size(); ++j) (void)co_await children[j].value();
      co_return std::unexpected(std::move(answer.error()));
    }
    for (auto& person : *answer)
      if (kept.insert(person.id).second) people.push_back(std::move(person));
  }
  co_return people;
}

async::Async<std::vector<SearchResult>> LibrarySearch::fold(std::vector<SearchResult> results,
                                                             std::vector<SearchResult> people) const {
  if (people.empty()) co_return results;
  std::vector<async::Task<JellyfinResult<Items>>> children;
  for (const auto& person : people) {
    JellyfinSessionCalls::Query query{.types = {"Movie", "Series"},
                                      .recursive = true,
                                      .sortBy = {"SortName"},
                                      .fields = {"ProductionYear", "DateCreated"},
                                      .personIds = {person.item.id},
                                      .startIndex = 0,
                                      .limit = 8};
    children.push_back(async::detached(itemsOf(calls(session_, cache_), std::move(query))));
  }
  std::map<std::string, Items> works;
  for (std::size_t i = 0; i < children.size(); ++i) {
    auto answer = co_await awaitChild(children[i]);
    works[people[i].item.id] = answer ? std::move(*answer) : Items{};
  }
  std::vector<SearchResult> merged;
  std::set<std::string> seen;
  for (auto& found : results) {
    if (!seen.insert(found.id).second) continue;
    const bool person = found.kind == SearchResult::Kind::person;
    const std::string personId = found.item.id;
    const std::string name = found.item.name.value_or("");
    const double score = found.score;
    merged.push_back(std::move(found));
    if (!person) continue;
    const auto of = works.find(personId);
    if (of == works.end()) continue;
    for (const auto& work : of->second) {
      if (!seen.insert(work.id).second) continue;
      SearchResult folded = result(work, score - 0.01);
      folded.label += std::string(separator) + "with " + name;
      merged.push_back(std::move(folded));
    }
  }
  co_return merged;
}

async::Async<JellyfinResult<std::vector<SearchResult>>> LibrarySearch::search(std::string term) {
  const Folded query = Folded::of(term);
  if (query.empty()) co_return std::vector<SearchResult>{};
  const auto start = std::chrono::steady_clock::now();
  // The index load, the episode request and the people requests run at once.
  auto episodes = async::detached(serverEpisodes(term));
  auto people = async::detached(serverPeople(query.text));
  auto titles = co_await index();
  if (!titles) {
    episodes.cancel();
    people.cancel();
    (void)co_await episodes.value();
    (void)co_await people.value();
    co_return std::unexpected(std::move(titles.error()));
  }
  const auto index = current();
  std::vector<SearchResult> results;
  for (const auto& [entry, score] : rankTitles(*index, query)) results.push_back(result(entry->item, score));

  // A failed episode or people request only leaves those out.
  Items episodeItems, personItems;
  if (auto answer = co_await awaitChild(episodes)) episodeItems = std::move(*answer);
  for (const auto& episode : episodeItems) {
    std::vector<Folded> candidates;
    if (episode.name) candidates.push_back(Folded::of(*episode.name));
    if (episode.seriesName) candidates.push_back(Folded::of(*episode.seriesName + " " + episode.name.value_or("")));
    const double s = library_search::bestScore(query, candidates);
    results.push_back(result(episode, std::max(s, 0.55) - 0.05 + boost(episode)));
  }

  if (auto answer = co_await awaitChild(people)) personItems = std::move(*answer);
  std::vector<SearchResult> persons;
  for (const auto& person : personItems) {
    std::vector<Folded> candidates;
    if (person.name) candidates.push_back(Folded::of(*person.name));
    const double s = library_search::bestScore(query, candidates);
    if (s < 0.6) continue;
    persons.push_back(SearchResult{.id = "person-" + person.id, .item = person, .kind = SearchResult::Kind::person,
                                   .score = s, .label = "Person"});
  }
  results.insert(results.end(), persons.begin(), persons.end());
  std::ranges::stable_sort(results, stableDescending);
  std::ranges::stable_sort(persons, stableDescending);
  if (persons.size() > 3) persons.resize(3);
  auto merged = co_await fold(std::move(results), std::move(persons));

  std::string top;
  for (std::size_t i = 0; i < std::min<std::size_t>(5, merged.size()); ++i) {
    char score[32];
    std::snprintf(score, sizeof score, "%.2f", merged[i].score);
    top += (i ? ", " : "") + std::string(SearchResult::rawValue(merged[i].kind)) + ":" +
           merged[i].item.name.value_or("") + " " + score;
  }
  log_.info("search \"" + term + "\": " + std::to_string(merged.size()) + " results in " + secondsText(start) +
            "; top " + top);
  if (merged.size() > shown) merged.resize(shown);
  co_return merged;
}

}  // namespace tamsel::player
