#pragma once
// ClipWaveform: a take's FineWaveform whose playhead follows the clip player while that take's file
// plays: it redraws at every tick of the player and loses the playhead when the take stops or another
// file starts.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/vocabulary/voice/clip_player.h"
#include "app/vocabulary/voice/views/fine_waveform.h"

namespace tamsel::app::vocabulary {

class ClipWaveform : public FineWaveform {
 public:
  ClipWaveform(std::shared_ptr<ClipPlayer> player, QWidget* parent = nullptr);
  ~ClipWaveform() override;

  void setUrl(std::optional<std::filesystem::path> url);

 private:
  void follow();

  std::shared_ptr<ClipPlayer> player_;
  std::uint64_t listener_ = 0;
  std::optional<std::filesystem::path> url_;
};

}  // namespace tamsel::app::vocabulary
