#pragma once
// The player's lasting choices, each one key of the player cloud store's user defaults, so every
// write is stamped and mirrored to the user's other machines. Unreadable or missing values read as
// their defaults; writes report nothing. A read-modify-write (rememberSubtitleLanguage) is not atomic.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/offline/offline_records.h"
#include "player/session/audio_policy.h"
#include "player/session/player_cloud_store.h"

namespace tamsel::player {

class PlayerPreferences {
 public:
  // The system's preferred language identifiers, most preferred first ("de-CH", "en").
  using SystemLanguages = std::function<std::vector<std::string>()>;

  PlayerPreferences(std::shared_ptr<PlayerCloudStore> store, SystemLanguages systemLanguages);

  // "player.prefs.audio": any text but "myLanguages" reads as original.
  AudioPreference audio() const;
  void setAudio(AudioPreference preference);
  // "player.prefs.tmdb": nothing while undecided; writing nothing removes the key.
  std::optional<bool> tmdbLookup() const;
  void setTmdbLookup(std::optional<bool> allowed);
  // "player.prefs.asked": whether the user was asked about the audio preference.
  bool asked() const;
  void setAsked(bool asked);
  // "player.prefs.subtitleLanguage", English by default.
  engine::CaptionLanguage subtitleLanguage() const;
  void setSubtitleLanguage(const engine::CaptionLanguage& language);
  // "player.prefs.recentSubtitles", most recent first.
  std::vector<engine::CaptionLanguage> recentSubtitleLanguages() const;
  void setRecentSubtitleLanguages(const std::vector<engine::CaptionLanguage>& languages);
  // "player.prefs.translationTargets"; when unset, the languages the user speaks (the synchronised
  // selection), or English alone.
  std::vector<engine::CaptionLanguage> translationTargets() const;
  void setTranslationTargets(const std::vector<engine::CaptionLanguage>& languages);
  // Moves the language to the front of the recent list, which keeps 6.
  void rememberSubtitleLanguage(const engine::CaptionLanguage& language);
  // The user's languages as normalised codes, the server's preference first, none twice.
  std::vector<std::string> myLanguages(const std::optional<std::string>& server) const;

 private:
  const platform::UserDefaults& read() const;
  std::shared_ptr<PlayerCloudStore> store_;
  SystemLanguages systemLanguages_;
};

// The user's preferred languages from the environment's values: the entries of LANGUAGE (a list
// joined by ":"), then the messages locale (LC_ALL, else LC_MESSAGES, else LANG); codesets and
// modifiers dropped, "_" written "-", the C and POSIX locales left out. Null means unset.
std::vector<std::string> preferredLanguages(const char* language, const char* lcAll, const char* lcMessages,
                                            const char* lang);
// The same from this process's environment.
std::vector<std::string> preferredLanguagesOfEnvironment();

}  // namespace tamsel::player
