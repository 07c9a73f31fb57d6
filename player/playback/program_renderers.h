#pragma once
// The renderers a title plays through in the program: one synchroniser on `clock`, the queued
// video renderer handing its pictures to `frames` (the view), and the audio renderer on `output`,
// whose played position masters the synchroniser. `output` outlives them.
#include "player/playback/output_audio_renderer.h"
#include "player/playback/queued_video_renderer.h"

namespace tamsel::player {

Renderers makeRenderers(platform::AudioOutput& output, platform::Clock& clock, QueuedVideoRenderer::FrameSink frames,
                        platform::MainQueue& mainQueue);

}  // namespace tamsel::player
