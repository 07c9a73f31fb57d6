#pragma once
// Which audio track of a title plays when it opens, chosen without asking, with a reason for the
// log; and the player's one language normalisation, through which every comparison of languages
// in the player's memory goes. Pure functions over read-only tables (ICU's locale data).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/client/jellyfin_item.h"
#include "player/media/stream_info.h"

namespace tamsel::player {

// Stored and coded as its raw text.
enum class AudioPreference { original, myLanguages };
std::string_view name(AudioPreference preference);
std::optional<AudioPreference> parseAudioPreference(std::string_view text);

// One audio track as the policy sees it.
struct AudioCandidate {
  int index = 0;  // the stream index a choice returns
  std::optional<std::string> language{};  // as the source gives it, not normalised
  std::optional<std::string> title{};
  bool isOriginal = false;
  bool isDub = false;
  bool isDescription = false;
  // Not main dialogue: commentaries and also audio descriptions.
  bool isCommentary = false;
  bool isDefault = false;
  bool operator==(const AudioCandidate&) const = default;

  // Nothing unless the stream is exactly "Audio", not external and has an index.
  static std::optional<AudioCandidate> fromStream(const JellyfinMediaStream& stream);
  // Callers pass audio streams; the kind is not checked.
  static AudioCandidate fromInfo(const StreamInfo& info);
};

namespace AudioPolicy {

struct Pick {
  int index = 0;
  std::string reason{};
  bool operator==(const Pick&) const = default;
};

inline constexpr std::string_view commentaryWords[] = {"commentary", "commentaire", "kommentar", "commento",
                                                       "comentario"};
inline constexpr std::string_view descriptionWords[] = {
    "audiodescription", "audio description", "audiodeskription", "audiodescripción", "audiodescripcion",
    "audiodescrizione", "audiodescrição",    "audiodescricao",   "descriptive",      "described",
    "hörfilm",          "ad",                "dvs"};
inline constexpr std::string_view originalWords[] = {"original", "vo", "ov", "vost", "vostfr", "v.o.", "o.v."};
inline constexpr std::string_view dubWords[] = {"vf",    "vff",      "vfq",    "vfi",        "dub",
                                                "dubbed", "doublage", "synchro", "doppiaggio", "doblaje"};

// The base language code of a tag or an English language name ("pt_BR", "ger", "English"), or
// nothing for an empty, undetermined, multiple or no-language tag.
std::optional<std::string> normalize(std::string_view tag);
// Both normalise to the same code (an absent a never does).
bool same(const std::optional<std::string>& a, std::string_view b);
// Whether the title holds one of the words: tokens are runs of letters and "."; a word with a blank
// is a phrase found anywhere in the title.
bool has(const std::optional<std::string>& title, std::span<const std::string_view> words);
bool isCommentary(const std::optional<std::string>& title);
bool isDescription(const std::optional<std::string>& title);
// The most likely language of a country given by English name ("United Kingdom" gives "en").
std::optional<std::string> likelyLanguage(std::string_view country);

// Which candidate is the original-language track, and why.
std::optional<Pick> original(std::span<const AudioCandidate> candidates, const std::optional<std::string>& known,
                             const std::optional<std::string>& originalLanguage,
                             const std::optional<std::vector<std::string>>& productionLocations);
// The track to play; nothing only when no candidate is usable and there is no fallback.
std::optional<Pick> pick(std::span<const AudioCandidate> candidates, const std::optional<std::string>& remembered,
                         AudioPreference preference, std::span<const std::string> myLanguages,
                         const std::optional<std::string>& originalLanguage,
                         const std::optional<std::vector<std::string>>& productionLocations,
                         std::optional<int> fallback, const std::optional<std::string>& knownOriginal);

}  // namespace AudioPolicy
}  // namespace tamsel::player
