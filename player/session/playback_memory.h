#pragma once
// Each title's remembered track choices (audio, embedded and server subtitles, captions, swapped
// caption lines), kept through the player cloud store under "player.choices.<key>" as JSON bytes,
// the last saved also under "player.choices.last" as the fallback for a title with none. Every
// episode and season of a series shares the series' key.
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "player/client/jellyfin_item.h"
#include "player/media/caption_choice.h"
#include "player/media/stream_info.h"
#include "player/session/audio_policy.h"
#include "player/session/player_cloud_store.h"
#include "player/session/server_subtitles.h"

namespace tamsel::player {

// One audio or embedded subtitle track, in a form found again in another file.
struct RememberedTrack {
  std::optional<std::string> language{};  // a base code
  std::optional<std::string> title{};  // trimmed, lower-cased
  std::string role{};  // "main", "dub", "commentary" or "description"
  bool operator==(const RememberedTrack&) const = default;

  // Normalises the language and the title.
  static RememberedTrack make(const std::optional<std::string>& language, const std::optional<std::string>& title,
                              std::string role);
  static RememberedTrack make(const StreamInfo& info);
  // The first candidate of the same role, by title, else by language; nothing without either.
  std::optional<int> match(std::span<const AudioCandidate> candidates) const;
  std::optional<int> match(std::span<const StreamInfo> streams) const;
};

// The role a track's flags give, the first that holds: description, commentary, dub, else main.
std::string_view trackRole(bool isDescription, bool isCommentary, bool isDub);

struct TitleChoices {
  std::optional<std::string> audioLanguage{};
  std::optional<RememberedTrack> audio{};
  std::optional<RememberedTrack> embeddedSubtitle{};
  std::optional<RememberedServerSubtitle> serverSubtitle{};
  std::optional<CaptionChoice> captions{};
  std::optional<bool> swapped{};
  bool operator==(const TitleChoices&) const = default;

  // The captions applied to another file: track indices -1, track references' languages normalised.
  std::optional<CaptionChoice> portableCaptions() const;
  // Absent fields left out.
  nlohmann::json toJSON() const;
  // Absent fields may be missing or null; a present one of the wrong form fails the whole record.
  static std::optional<TitleChoices> fromJSON(const nlohmann::json& json);
};

class PlaybackMemory {
 public:
  explicit PlaybackMemory(std::shared_ptr<PlayerCloudStore> store);

  // `server` + "/" + the series id of an "Episode" or "Season" that has one, else the item's id.
  static std::string key(std::string_view server, const JellyfinItem& item);
  std::optional<TitleChoices> load(std::string_view key) const;
  // The title's choices, else those of the older key, else the last saved for any title.
  std::optional<TitleChoices> loadForPlayback(std::string_view key, const std::optional<std::string>& legacyKey) const;
  // Stored with portable captions, for the key and as the last choices.
  void save(const TitleChoices& choices, std::string_view key);
  // Returns once the store has started and merged with the cloud.
  platform::async::Async<void> prepare();

 private:
  std::shared_ptr<PlayerCloudStore> store_;
};

}  // namespace tamsel::player
