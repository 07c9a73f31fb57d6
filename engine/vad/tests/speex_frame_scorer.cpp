#include "engine/vad/tests/speex_frame_scorer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <speex/speex_preprocess.h>

#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

SpeexPreprocessState* makeState() {
  SpeexPreprocessState* state = speex_preprocess_state_init(FrameScorer::frameSamples, 16000);
  TAMSEL_CHECK(state != nullptr, "speex_preprocess_state_init");
  int on = 1;
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_VAD, &on);
  return state;
}

}  // namespace

SpeexFrameScorer::SpeexFrameScorer() : state_(makeState()) {}

SpeexFrameScorer::~SpeexFrameScorer() { speex_preprocess_state_destroy(state_); }

void SpeexFrameScorer::reset() {
  speex_preprocess_state_destroy(state_);
  state_ = makeState();
}

float SpeexFrameScorer::predict(std::span<const float> frame) {
  TAMSEL_CHECK(frame.size() == frameSamples, "SpeexFrameScorer::predict: a frame is 256 samples");
  std::array<spx_int16_t, frameSamples> pcm;
  for (int i = 0; i < frameSamples; ++i) {
    pcm[i] = static_cast<spx_int16_t>(std::lround(std::clamp(frame[i], -1.0f, 1.0f) * 32767.0f));
  }
  speex_preprocess_run(state_, pcm.data());
  int percent = 0;
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_GET_PROB, &percent);
  return static_cast<float>(percent) / 100.0f;
}

}  // namespace tamsel::engine
