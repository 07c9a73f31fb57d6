#pragma once
// LibrarySearch: the title search of one server, made by its browser over the browser's session.
// It keeps a local index of the server's films and series (one request, reused while it is under
// 600 s old) and ranks titles against a typed query: the query and every candidate are folded
// (case, diacritics, width, apostrophes, punctuation), then scored by tiers (equal, prefix, word
// prefixes, contained) and, when those fail, by an edit-distance word match. `instant` ranks the
// index in memory; `search` also asks the server for episodes and people and folds a person's
// works under the person.
//
// Threads: any. The index state sits under `lock_`, held only to read or write it, never across a
// wait. Concurrent `index()` callers share one detached load, which no caller's cancellation stops.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/task.h"
#include "platform/os/logger.h"
#include "player/client/jellyfin_cache.h"
#include "player/client/jellyfin_client.h"
#include "player/client/jellyfin_item.h"

namespace tamsel::player {

// One ranked match.
struct SearchResult {
  enum class Kind { film, series, episode, person };
  static std::string_view rawValue(Kind kind);  // "Film", "Series", "Episode", "Person"
  static std::optional<Kind> kindNamed(std::string_view raw);

  std::string id;  // the item's id; "person-" and the id for a person
  JellyfinItem item;
  Kind kind = Kind::film;
  double score = 0;  // higher ranks first
  std::string label;  // the line under the title ("Film · 2019", "Person")
};

class LibrarySearch {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::size_t shown = 40;  // the most results either ranking returns

  // `cache` (null: the process-wide response cache) outlives the search; `now` gives wall time
  // (the index's age and the recently-added bonus).
  explicit LibrarySearch(JellyfinSession session, JellyfinCache* cache = nullptr, WallClock now = {});

  const JellyfinSession& session() const { return session_; }
  // The index loaded last (empty: none yet), and when.
  std::vector<JellyfinItem> titles() const;
  std::optional<std::chrono::system_clock::time_point> loaded() const;
  bool isLoading() const;

  // The title index: the fresh one, the load in progress, or a new load.
  platform::async::Async<JellyfinResult<std::vector<JellyfinItem>>> index();
  // The local ranking of `term` over the index in memory (none before the first load).
  std::vector<SearchResult> instant(std::string_view term) const;
  // The complete search: titles, the server's episodes and people, people's works folded under them.
  platform::async::Async<JellyfinResult<std::vector<SearchResult>>> search(std::string term);

  static std::string normalize(std::string_view text);
  static double score(std::string_view query, std::string_view text);  // both normalised
  static double score(std::string_view query, const std::vector<std::optional<std::string>>& candidates);
  static int distance(std::string_view a, std::string_view b);  // in user-perceived characters
  double boost(const JellyfinItem& item) const;

  // A folded text with its words and their characters, prepared once (index entries, the query).
  struct Folded;
  struct Entry;
  struct Index;

 private:
  using Items = std::vector<JellyfinItem>;
  using Load = platform::async::Task<JellyfinResult<Items>>;

  std::shared_ptr<const Index> current() const;
  SearchResult result(const JellyfinItem& item, double score) const;
  double bonus(const JellyfinItem& item, std::optional<std::chrono::system_clock::time_point> created) const;
  // The titles that match `query` with their scores (boost included), in index order.
  std::vector<std::pair<const Entry*, double>> rankTitles(const Index& index, const Folded& query) const;
  static platform::async::Async<JellyfinResult<Items>> load(JellyfinSession session, JellyfinCache* cache);
  platform::async::Async<JellyfinResult<Items>> serverEpisodes(std::string term) const;
  platform::async::Async<JellyfinResult<Items>> serverPeople(std::string query) const;
  platform::async::Async<std::vector<SearchResult>> fold(std::vector<SearchResult> results,
                                                         std::vector<SearchResult> people) const;

  JellyfinSession session_;
  JellyfinCache* cache_;
  WallClock now_;
  platform::Logger log_{"org.tamsel.player", "search"};
  mutable std::mutex lock_;
  std::shared_ptr<const Index> titles_;  // with each title's folded names
  std::optional<std::chrono::system_clock::time_point> loaded_;
  std::optional<Load> loading_;
};

}  // namespace tamsel::player
