#include "app/vocabulary/voice/views/clip_waveform.h"

namespace tamsel::app::vocabulary {

ClipWaveform::ClipWaveform(std::shared_ptr<ClipPlayer> player, QWidget* parent)
    : FineWaveform(parent), player_(std::move(player)) {
  listener_ = player_->addListener([this] { follow(); });
}

ClipWaveform::~ClipWaveform() { player_->removeListener(listener_); }

void ClipWaveform::setUrl(std::optional<std::filesystem::path> url) {
  url_ = std::move(url);
  follow();
}

void ClipWaveform::follow() { setProgress(player_->progress(url_)); }

}  // namespace tamsel::app::vocabulary
