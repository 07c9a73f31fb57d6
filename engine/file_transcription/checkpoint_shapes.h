#pragma once
// The tower shapes a transcription checkpoint folder is loaded with: the published 1.7B model's, which
// tests may replace with tiny ones (useTranscriberCheckpointShapes, test code only).
#include <optional>

#include "engine/decoder/qwen3_decoder_config.h"
#include "engine/encoder/audio_encoder_config.h"

namespace tamsel::engine::FileTranscription {

struct TranscriberCheckpointShapes {
  Qwen3DecoderConfig decoder;
  AudioEncoderConfig encoder;
};

// Qwen3DecoderConfig::qwen3ASR_1_7B and AudioEncoderConfig::qwen3ASR unless a test set others.
const TranscriberCheckpointShapes& transcriberCheckpointShapes();

namespace testing {
// Replaces the shapes until called again; none restores the published ones.
void useTranscriberCheckpointShapes(std::optional<TranscriberCheckpointShapes> shapes);
}  // namespace testing

}  // namespace tamsel::engine::FileTranscription
