#pragma once
// CaptionNames: the words every caption and audio choice of the player uses for the tracks of the
// open title (a track's name and language code, whether it is in the original language, the
// arrangements that make sense beside the track that plays) and the ready-made caption menu. A
// snapshot of the model built when a view renders or acts; no Qt. It sits in this area because the
// chrome's presets and the caption views both read it.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/offline/offline_records.h"
#include "player/media/caption_choice.h"
#include "player/media/language_name.h"
#include "player/media/stream_info.h"
#include "player/session/track_languages.h"

namespace tamsel::player {
class PlayerModel;
}

namespace tamsel::player::brand {

// One ready-made caption arrangement; no choice: captions off.
struct CaptionEntry {
  std::string name;
  std::optional<std::string> detail{};
  std::optional<CaptionChoice> choice{};
  bool operator==(const CaptionEntry&) const = default;
};
// A menu: an absent entry is a separator.
using CaptionMenuList = std::vector<std::optional<CaptionEntry>>;

class CaptionNames {
 public:
  using LanguageNamer = std::function<std::optional<std::string>(const std::string& code)>;

  CaptionNames(std::vector<StreamInfo> tracks, std::optional<int> playingIndex, std::map<int, TrackLanguage> heard,
               std::optional<std::string> original, std::optional<engine::CaptionLanguage> spoken,
               LanguageNamer namer = localeLanguageName);
  explicit CaptionNames(const PlayerModel& model);

  std::string name(const StreamInfo& track) const;
  std::optional<std::string> code(const StreamInfo& track) const;
  bool isOriginal(const StreamInfo& track) const;
  std::optional<StreamInfo> playing() const;
  std::string playingTitle() const;
  std::vector<StreamInfo> otherTracks() const;
  CaptionMenuList menu(const std::vector<engine::CaptionLanguage>& preferred) const;

 private:
  const TrackLanguage* confident(const StreamInfo& track) const;
  // The label of the audio that plays: its name, else the spoken language's, else "Spoken language".
  std::string playingLabel() const;

  std::vector<StreamInfo> tracks_;
  std::optional<int> playingIndex_;
  std::map<int, TrackLanguage> heard_;
  std::optional<std::string> original_;
  std::optional<engine::CaptionLanguage> spoken_;
  LanguageNamer namer_;
};

}  // namespace tamsel::player::brand
