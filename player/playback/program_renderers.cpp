#include "player/playback/program_renderers.h"

namespace tamsel::player {

Renderers makeRenderers(platform::AudioOutput& output, platform::Clock& clock, QueuedVideoRenderer::FrameSink frames,
                        platform::MainQueue& mainQueue) {
  auto synchronizer = std::make_shared<platform::RenderSynchronizer>(clock);
  auto video = QueuedVideoRenderer::make(synchronizer, clock, std::move(frames));
  auto audio = OutputAudioRenderer::make(output, synchronizer, clock);
  return {std::move(synchronizer), std::move(video), std::move(audio), &mainQueue};
}

}  // namespace tamsel::player
