#pragma once
// Language knowledge the audio choice draws on when the media says too little: the spoken language
// the caption engine heard in each audio track of a title ("track-languages.json"), and a title's
// original language at the movie database (TMDB), asked only when the user allows it and only with
// a key the user put in a file, answers kept on disk for 182 days. Files live in the player's
// support folder; every write replaces a file whole, so a crash mid-write loses no entries.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/async.h"
#include "platform/http/http_client.h"
#include "player/client/jellyfin_item.h"
#include "player/session/player_preferences.h"

namespace tamsel::player {

struct TrackLanguage {
  std::string language;  // as the caption engine names it
  double confidence = 0;  // share of the votes
  std::int64_t votes = 0;
  bool operator==(const TrackLanguage&) const = default;

  // At least 0.7 of at least 4 votes.
  bool isConfident() const { return confidence >= 0.7 && votes > 3; }
};

class TrackLanguages {
 public:
  // `folder`: the player's support folder (userDataFolder()/"Tamsel").
  explicit TrackLanguages(std::filesystem::path folder);
  std::filesystem::path file() const { return folder_ / "track-languages.json"; }
  std::optional<TrackLanguage> cached(std::string_view key, int track) const;
  void store(const TrackLanguage& language, std::string_view key, int track);

 private:
  std::filesystem::path folder_;
};

class TMDB {
 public:
  enum class Kind { movie, tv };
  static std::string_view name(Kind kind) { return kind == Kind::movie ? "movie" : "tv"; }

  struct Languages {
    std::string original;
    std::vector<std::string> spoken;  // ISO 639-1, in the database's order
    double fetched = 0;  // seconds since 2001
    bool operator==(const Languages&) const = default;
  };
  static constexpr std::string_view attribution =
      "This product uses the TMDB API but is not endorsed or certified by TMDB.";
  static constexpr std::string_view defaultBaseURL = "https://api.themoviedb.org/3/";
  static constexpr double cacheSeconds = 182.0 * 24 * 3600;

  using Now = std::function<double()>;  // wall time, seconds since 2001
  // `baseURL` ends with "/"; plain http is used only when it names it (a test's loopback server).
  TMDB(std::filesystem::path folder, std::string baseURL, platform::HttpClient& http,
       const PlayerPreferences& preferences, Now now);

  // The kind and identifier of a title: its own for a film or series, the series' for an episode
  // or season, from the "Tmdb" provider id (any letter case).
  static std::optional<std::pair<Kind, std::string>> id(const JellyfinItem& item, const JellyfinItem* series);
  std::filesystem::path keyFile() const { return folder_ / "tmdb-api-key"; }
  // The key file's text, trimmed; nothing when unreadable or empty.
  std::optional<std::string> key() const;
  // From the cache while younger than 182 days, else asked when allowed; nothing on any failure.
  platform::async::Async<std::optional<Languages>> languages(Kind kind, std::string id) const;

 private:
  std::filesystem::path folder_;
  std::string baseURL_;
  platform::HttpClient& http_;
  const PlayerPreferences& preferences_;
  Now now_;
};

}  // namespace tamsel::player
