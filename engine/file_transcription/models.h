#pragma once
// Models: the pair a file transcription runs on, the window transcriber and the forced aligner, and
// their loaders. A folder is read as the system's own pack (a transcription pack, an aligner pack) or
// as a checkpoint folder as the model's maker publishes it ("config.json" beside safetensors shards);
// each load records what exactly was loaded. The transcriber can also be built over the recogniser the
// speech engine already holds, so that a file job does not load the transcription model twice.
//
// Loading runs on the caller's thread; nothing partial is kept on failure.
#include <expected>
#include <memory>
#include <vector>

#include "engine/file_transcription/model_source.h"
#include "engine/file_transcription/qwen3_aligner.h"
#include "engine/file_transcription/qwen3_transcriber.h"
#include "engine/offline/offline_asr.h"

namespace tamsel::engine::FileTranscription {

struct Models {
  std::shared_ptr<Qwen3Transcriber> transcriber;
  std::shared_ptr<Qwen3Aligner> aligner;

  // The transcriber's provenance, then the aligner's.
  std::vector<ModelProvenance> provenance() const { return {transcriber->provenance(), aligner->provenance()}; }

  // The transcriber from `asr`, then the aligner from `aligner`; the first failure.
  static std::expected<Models, ModelLoadError> load(const ModelSource& asr, const ModelSource& aligner);
  // missingFile without "vocab.json"; a transcription pack (its "model.safetensors" header reads, or the
  // folder has a chunk layout), else a checkpoint folder of the 1.7B model, else unrecognized.
  static std::expected<Qwen3Transcriber, ModelLoadError> loadTranscriber(const ModelSource& source);
  // missingFile without "vocab.json"; an aligner pack (the store has "aligner.safetensors"), else a
  // checkpoint folder loaded in bfloat16, else unrecognized.
  static std::expected<Qwen3Aligner, ModelLoadError> loadAligner(const ModelSource& source);
  // Over a loaded recogniser's own decoder and encoder: missingFile without the folder's "vocab.json";
  // unrecognized for a recogniser without a decoder quantization record (it did not come from a pack).
  // The weights digest comes from hashCache().
  static std::expected<Qwen3Transcriber, ModelLoadError> transcriberSharing(const OfflineASR& sharing,
                                                                            const ModelSource& source);

  // The process-wide digests of shared pack weights, created on first use and never emptied.
  static WeightsHashCache& hashCache() { return WeightsHashCache::shared(); }
};

}  // namespace tamsel::engine::FileTranscription
