#pragma once
// The tower shapes the aligner's loaders build (the published model's), which tests may replace with
// tiny ones through aligner_test_presets.h.
#include "engine/decoder/qwen3_decoder_config.h"
#include "engine/encoder/audio_encoder_config.h"

namespace tamsel::engine {

struct AlignerPresets {
  Qwen3DecoderConfig decoder;
  AudioEncoderConfig encoder;
};

// Qwen3DecoderConfig::qwen3ForcedAligner and AudioEncoderConfig::qwen3ForcedAligner unless a test set others.
const AlignerPresets& alignerPresets();

}  // namespace tamsel::engine
