#pragma once
// The window transcriber over the offline recogniser that the speech engine already holds: its decoder
// and encoder are used as they are, so a file job does not load the transcription model a second time.
#include <expected>
#include <memory>

#include "engine/file_transcription/model_source.h"
#include "engine/file_transcription/qwen3_transcriber.h"
#include "engine/offline/offline_asr.h"

namespace tamsel::engine::FileTranscription::Models {

// missingFile without the folder's "vocab.json"; unrecognized for a recogniser without a decoder
// quantization record (it did not come from a pack). The weights digest comes from WeightsHashCache.
std::expected<Qwen3Transcriber, ModelLoadError> transcriber(const OfflineASR& sharing, const ModelSource& source);

}  // namespace tamsel::engine::FileTranscription::Models
