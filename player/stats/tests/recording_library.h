#pragma once
// The media library as the sampler reads it, for tests and the tick benchmark: the model rig's
// player, a settable now-playing client and stored sign-ins.
#include "player/model/tests/model_rig.h"
#include "player/library/stats_library.h"

namespace tamsel::player::testing {

class RecordingLibrary final : public StatsLibrary {
 public:
  explicit RecordingLibrary(ModelRig& rig) : rig_(rig) {}
  PlayerModel& playerModel() override {
    ++playerReads;
    return *rig_.model;
  }
  std::optional<JellyfinClient> nowPlayingClient() override { return client; }
  const std::vector<JellyfinAccount>& signIns() override { return stored; }

  std::optional<JellyfinClient> client;
  std::vector<JellyfinAccount> stored;
  int playerReads = 0;

 private:
  ModelRig& rig_;
};

}  // namespace tamsel::player::testing
