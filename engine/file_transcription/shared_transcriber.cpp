#include "engine/file_transcription/shared_transcriber.h"

#include "engine/decoder/ring_kv_cache.h"

namespace tamsel::engine::FileTranscription::Models {

std::expected<Qwen3Transcriber, ModelLoadError> transcriber(const OfflineASR& sharing, const ModelSource& source) {
  const std::filesystem::path& folder = source.directory;
  std::error_code ignored;
  if (!std::filesystem::exists(folder / "vocab.json", ignored))
    return std::unexpected(ModelLoadError::missingFile{folder / "vocab.json"});
  if (!sharing.decoderQuant)
    return std::unexpected(ModelLoadError::unrecognized{folder, ASRModelRole::transcription});
  auto weights = WeightsHashCache::shared().weights(folder);
  if (!weights) return std::unexpected(weights.error());
  auto vocabulary = ModelSources::vocabularyDigest(folder);
  if (!vocabulary) return std::unexpected(vocabulary.error());
  ModelProvenance provenance{
      .role = ASRModelRole::transcription,
      .format = ModelProvenance::Format::mlxPack,
      .packID = source.packID.value_or(folder.lexically_normal().filename().string()),
      .displayName = source.displayName,
      .manifestSHA256 = source.manifestSHA256,
      .weightsSHA256 = std::move(*weights),
      .vocabularySHA256 = std::move(*vocabulary),
      .decoderPrecision = ModelSources::precisionText(*sharing.decoderQuant),
      .encoderPrecision = sharing.encoderQuant ? ModelSources::precisionText(*sharing.encoderQuant) : "bf16",
  };
  // The transcriber builds its real cache per window; this one only fills the loaded model's place.
  auto placeholder = std::make_shared<RingKVCache>(RingLayout(1, 1, 1, 0, 1), 1, 1, 1, 1, mx::float16);
  auto made = Qwen3Transcriber::make(LoadedModel{sharing.decoder, sharing.encoder, std::move(placeholder)}, folder,
                                     std::move(provenance));
  if (!made) return std::unexpected(ModelLoadError::vocabulary{made.error()});
  return std::move(*made);
}

}  // namespace tamsel::engine::FileTranscription::Models
