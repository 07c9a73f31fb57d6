// The measurement probe of vad_corpus.py: for each raw float32 16 kHz file named on the command
// line, prints "# <file>" and then one line per whole 256-sample frame: the VoiceFeatures values,
// the default scorer's score and speexdsp's speech probability.
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

#include "engine/vad/logistic_frame_scorer.h"
#include "engine/vad/tests/speex_frame_scorer.h"
#include "engine/vad/voice_features.h"
#include "platform/testing/float_file.h"

int main(int argc, char** argv) {
  using namespace tamsel::engine;
  for (int a = 1; a < argc; ++a) {
    if (!std::filesystem::is_regular_file(argv[a])) {
      std::fprintf(stderr, "vad_probe: cannot read %s\n", argv[a]);
      return 1;
    }
    const std::vector<float> samples = tamsel::platform::testing::readFloats(argv[a]);
    VoiceFeatures features;
    LogisticFrameScorer own;
    SpeexFrameScorer speex;
    std::printf("# %s\n", argv[a]);
    for (std::size_t at = 0; at + FrameScorer::frameSamples <= samples.size(); at += FrameScorer::frameSamples) {
      const std::span<const float> frame(samples.data() + at, FrameScorer::frameSamples);
      for (float v : features.next(frame)) std::printf("%.6g ", v);
      std::printf("%.6g %.6g\n", own.predict(frame), speex.predict(frame));
    }
  }
  return 0;
}
