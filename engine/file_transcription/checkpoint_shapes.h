#pragma once
// The tower shapes a transcription checkpoint folder is loaded with: those of its config.json, which
// tests may replace with tiny ones (useTranscriberCheckpointShapes, test code only).
#include <expected>
#include <filesystem>
#include <optional>

#include "engine/model/model_loading.h"

#include "engine/decoder/qwen3_decoder_config.h"
#include "engine/encoder/audio_encoder_config.h"

namespace tamsel::engine::FileTranscription {

struct TranscriberCheckpointShapes {
  Qwen3DecoderConfig decoder;
  AudioEncoderConfig encoder;
};

// The folder's config.json's shapes (readCheckpointConfig, whose refusal it returns) unless a test set others.
std::expected<TranscriberCheckpointShapes, engine::ModelLoadError> transcriberCheckpointShapes(const std::filesystem::path& folder);

namespace testing {
// Replaces the shapes until called again; none restores the published ones.
void useTranscriberCheckpointShapes(std::optional<TranscriberCheckpointShapes> shapes);
}  // namespace testing

}  // namespace tamsel::engine::FileTranscription
