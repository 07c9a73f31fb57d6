#pragma once
// TrackPresets: the one-tap audio-and-caption presets of the open title. It gathers the chip
// policy's inputs from the player model (tracks named by CaptionNames, distinct names for shared
// ones) and the caption preferences, tells which chip matches what plays, and applies a chip: the
// audio switch first, then the captions. Cheap to make on every view update; main thread. The
// policy's "CHIPS" line reaches the caption event sink once per distinct situation.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "player/captions/views/caption_chip_policy.h"
#include "player/model/player_model.h"
#include "player/session/player_preferences.h"

namespace tamsel::player::chrome {

using captions_views::CaptionChip;

class TrackPresets {
 public:
  TrackPresets(std::shared_ptr<PlayerModel> model, PlayerPreferences& preferences,
               platform::async::MainActor& mainActor);

  std::vector<CaptionChip> inlineChips() const;
  std::vector<CaptionChip> all() const;
  bool isCurrent(const CaptionChip& chip) const;
  // Returns at once; the switch runs as a main-actor task (returned so that a caller may wait).
  platform::async::Task<void> apply(const CaptionChip& chip) const;

  // The policy's audio tracks for the model's title.
  std::vector<captions_views::CaptionChipPolicy::AudioTrack> audioTracks() const;
  // The last policy line passed on, shared by every TrackPresets of the process.
  static std::optional<std::string>& lastLogged();

 private:
  captions_views::CaptionChipPolicy::Chips chips() const;

  std::shared_ptr<PlayerModel> model_;
  PlayerPreferences& preferences_;
  platform::async::MainActor& mainActor_;
};

}  // namespace tamsel::player::chrome
