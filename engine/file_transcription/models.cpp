#include "engine/file_transcription/models.h"

#include "engine/decoder/ring_kv_cache.h"
#include "engine/file_transcription/checkpoint_shapes.h"
#include "engine/pack_format/chunked_pack.h"
#include "engine/packs/loading/mlx_pack.h"

namespace tamsel::engine::FileTranscription {
namespace {

std::optional<TranscriberCheckpointShapes>& shapesOverride() {
  static std::optional<TranscriberCheckpointShapes> shapes;
  return shapes;
}

bool present(const std::filesystem::path& file) {
  std::error_code ignored;
  return std::filesystem::exists(file, ignored);
}

std::expected<void, ModelLoadError> requireVocabulary(const std::filesystem::path& folder) {
  if (!present(folder / "vocab.json")) return std::unexpected(ModelLoadError::missingFile{folder / "vocab.json"});
  return {};
}

std::string lastComponent(const std::filesystem::path& folder) {
  return ModelSources::standardized(folder).filename().string();
}

// The fields every provenance takes from its source; the caller fills in the digests and precisions.
ModelProvenance provenanceOf(const ModelSource& source, ASRModelRole role, ModelProvenance::Format format,
                             std::string fallbackPackID) {
  return {.role = role,
          .format = format,
          .packID = source.packID.value_or(std::move(fallbackPackID)),
          .displayName = source.displayName,
          .manifestSHA256 = source.manifestSHA256,
          .weightsSHA256 = {},
          .vocabularySHA256 = {},
          .decoderPrecision = {},
          .encoderPrecision = {}};
}

std::expected<void, ModelLoadError> digests(ModelProvenance& provenance, const std::filesystem::path& folder,
                                            std::expected<std::string, ModelLoadError> weights) {
  if (!weights) return std::unexpected(weights.error());
  auto vocabulary = ModelSources::vocabularyDigest(folder);
  if (!vocabulary) return std::unexpected(vocabulary.error());
  provenance.weightsSHA256 = std::move(*weights);
  provenance.vocabularySHA256 = std::move(*vocabulary);
  return {};
}

std::expected<Qwen3Transcriber, ModelLoadError> made(LoadedModel model, const std::filesystem::path& folder,
                                                     ModelProvenance provenance) {
  auto transcriber = Qwen3Transcriber::make(std::move(model), folder, std::move(provenance));
  if (!transcriber) return std::unexpected(ModelLoadError::vocabulary{transcriber.error()});
  return std::move(*transcriber);
}

std::string encoderPrecision(const std::optional<DecoderQuantization::Format>& format) {
  return format ? ModelSources::precisionText(*format) : "bf16";
}

// A failed test only means that the folder is not a pack.
bool isTranscriptionPack(const std::filesystem::path& folder) {
  if (present(folder / MLXPack::weightsFile) && MLXPack::header(folder)) return true;
  const auto layout = ChunkedPack::layout(folder);
  return layout && layout->has_value();
}

}  // namespace

std::expected<TranscriberCheckpointShapes, engine::ModelLoadError> transcriberCheckpointShapes(const std::filesystem::path& folder) {
  if (shapesOverride()) return *shapesOverride();
  auto config = readCheckpointConfig(folder);
  if (!config) return std::unexpected(std::move(config.error()));
  return TranscriberCheckpointShapes{config->decoder, config->encoder};
}

void testing::useTranscriberCheckpointShapes(std::optional<TranscriberCheckpointShapes> shapes) {
  shapesOverride() = std::move(shapes);
}

std::expected<Models, ModelLoadError> Models::load(const ModelSource& asr, const ModelSource& aligner) {
  auto transcriber = loadTranscriber(asr);
  if (!transcriber) return std::unexpected(transcriber.error());
  auto timed = loadAligner(aligner);
  if (!timed) return std::unexpected(timed.error());
  return Models{std::make_shared<Qwen3Transcriber>(std::move(*transcriber)),
                std::make_shared<Qwen3Aligner>(std::move(*timed))};
}

std::expected<Qwen3Transcriber, ModelLoadError> Models::loadTranscriber(const ModelSource& source) {
  const std::filesystem::path& folder = source.directory;
  if (auto ready = requireVocabulary(folder); !ready) return std::unexpected(ready.error());
  if (isTranscriptionPack(folder)) {
    auto contents = MLXPack::load(folder);
    if (!contents) return std::unexpected(ModelLoadError::pack{contents.error()});
    ModelProvenance provenance =
        provenanceOf(source, ASRModelRole::transcription, ModelProvenance::Format::mlxPack, lastComponent(folder));
    if (auto done = digests(provenance, folder, ModelSources::packFileDigest(folder, std::string(MLXPack::weightsFile)));
        !done)
      return std::unexpected(done.error());
    provenance.decoderPrecision = ModelSources::precisionText(contents->decoderQuant);
    provenance.encoderPrecision = encoderPrecision(contents->encoderQuant);
    return made(std::move(contents->model), folder, std::move(provenance));
  }
  if (present(folder / "config.json")) {
    // Shaped by its config.json (a test may set others); its own ring cache goes unused, since the
    // transcriber sizes one per window.
    auto shapes = transcriberCheckpointShapes(folder);
    if (!shapes) return std::unexpected(ModelLoadError::checkpoint{shapes.error()});
    auto model = loadModel(folder, shapes->decoder, shapes->encoder, RingLayout(9, 104, 6, 3, 45));
    if (!model) return std::unexpected(ModelLoadError::checkpoint{model.error()});
    ModelProvenance provenance = provenanceOf(source, ASRModelRole::transcription, ModelProvenance::Format::checkpoint,
                                              ModelSources::checkpointName(folder));
    if (auto done = digests(provenance, folder, ModelSources::checkpointDigest(folder)); !done)
      return std::unexpected(done.error());
    provenance.decoderPrecision = provenance.encoderPrecision = "bf16";
    return made(std::move(*model), folder, std::move(provenance));
  }
  return std::unexpected(ModelLoadError::unrecognized{folder, ASRModelRole::transcription});
}

std::expected<Qwen3Aligner, ModelLoadError> Models::loadAligner(const ModelSource& source) {
  const std::filesystem::path& folder = source.directory;
  if (auto ready = requireVocabulary(folder); !ready) return std::unexpected(ready.error());
  if (ChunkedPack::has(ForcedAligner::packWeights, folder)) {
    auto aligner = ForcedAligner::pack(folder);
    if (!aligner) return std::unexpected(ModelLoadError::aligner{aligner.error()});
    ModelProvenance provenance =
        provenanceOf(source, ASRModelRole::forcedAlignment, ModelProvenance::Format::alignerPack, lastComponent(folder));
    if (auto done = digests(provenance, folder, ModelSources::packFileDigest(folder, std::string(ForcedAligner::packWeights)));
        !done)
      return std::unexpected(done.error());
    const auto& bits = (*aligner)->bits();
    provenance.decoderPrecision = provenance.encoderPrecision =
        bits ? "affine" + std::to_string(*bits) + "-g" + std::to_string((*aligner)->groupSize()) : "bf16";
    return Qwen3Aligner(std::move(provenance), std::move(*aligner));
  }
  if (present(folder / "config.json")) {
    auto aligner = ForcedAligner::checkpoint(folder, mx::bfloat16);
    if (!aligner) return std::unexpected(ModelLoadError::aligner{aligner.error()});
    ModelProvenance provenance = provenanceOf(source, ASRModelRole::forcedAlignment,
                                              ModelProvenance::Format::checkpoint, ModelSources::checkpointName(folder));
    if (auto done = digests(provenance, folder, ModelSources::checkpointDigest(folder)); !done)
      return std::unexpected(done.error());
    provenance.decoderPrecision = provenance.encoderPrecision = "bf16";
    return Qwen3Aligner(std::move(provenance), std::move(*aligner));
  }
  return std::unexpected(ModelLoadError::unrecognized{folder, ASRModelRole::forcedAlignment});
}

std::expected<Qwen3Transcriber, ModelLoadError> Models::transcriberSharing(const OfflineASR& sharing,
                                                                           const ModelSource& source) {
  const std::filesystem::path& folder = source.directory;
  if (auto ready = requireVocabulary(folder); !ready) return std::unexpected(ready.error());
  if (!sharing.decoderQuant) return std::unexpected(ModelLoadError::unrecognized{folder, ASRModelRole::transcription});
  ModelProvenance provenance =
      provenanceOf(source, ASRModelRole::transcription, ModelProvenance::Format::mlxPack, lastComponent(folder));
  if (auto done = digests(provenance, folder, hashCache().weights(folder)); !done) return std::unexpected(done.error());
  provenance.decoderPrecision = ModelSources::precisionText(*sharing.decoderQuant);
  provenance.encoderPrecision = encoderPrecision(sharing.encoderQuant);
  // The transcriber builds its real cache per window; this one only fills the loaded model's place.
  auto placeholder = std::make_shared<RingKVCache>(RingLayout(1, 1, 1, 0, 1), 1, 1, 1, 1, mx::float16);
  return made(LoadedModel{sharing.decoder, sharing.encoder, std::move(placeholder)}, folder, std::move(provenance));
}

}  // namespace tamsel::engine::FileTranscription
