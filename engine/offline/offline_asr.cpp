// OfflineASR: construction, the token alphabet and audio encoding.
#include "engine/offline/offline_asr.h"

#include <chrono>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/model/array_cache_limit.h"
#include "engine/offline/media_log.h"
#include "engine/packs/loading/mlx_pack.h"
#include "engine/packs/loading/pack_companions.h"
#include "engine/tokenizer/token_map.h"
#include "engine/tokenizer/utf8_decoder.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

// The ring layout the checkpoint's loader builds a cache for.
const RingLayout kBaseLayout{9, 104, 6, 3, 45};
constexpr std::string_view kSpaceMarker = "\xC4\xA0";  // U+0120 Ġ in UTF-8

void evaluateParameters(const mx::nn::Module& module) {
  std::vector<mx::array> arrays;
  for (const auto& [name, value] : module.flattened_parameters()) arrays.push_back(value);
  mx::eval(arrays);
}

}  // namespace

std::string description(const OfflineLoadError& error) { return describeLoadError(error); }
std::string description(const OfflineTextError& error) { return describeLoadError(error); }

OfflineASR::OfflineASR(std::shared_ptr<Qwen3Decoder> decoder_, std::shared_ptr<Qwen3AudioEncoder> encoder_,
                       std::optional<DecoderQuantization> decoderQuant_,
                       std::optional<DecoderQuantization::Format> encoderQuant_, std::filesystem::path vocabDirectory_)
    : decoder(std::move(decoder_)),
      encoder(std::move(encoder_)),
      decoderQuant(std::move(decoderQuant_)),
      encoderQuant(std::move(encoderQuant_)),
      mel(MelConfig{16000, 400, 160, 128}),
      vocabDirectory(std::move(vocabDirectory_)) {}

std::expected<std::shared_ptr<OfflineASR>, OfflineLoadError> OfflineASR::make(
    std::shared_ptr<Qwen3Decoder> decoder, std::shared_ptr<Qwen3AudioEncoder> encoder,
    std::optional<DecoderQuantization> decoderQuant, std::optional<DecoderQuantization::Format> encoderQuant,
    const std::filesystem::path& vocab) {
  TAMSEL_CHECK(decoder && encoder, "offline recogniser: both towers are required");
  std::shared_ptr<OfflineASR> asr(new OfflineASR(std::move(decoder), std::move(encoder), std::move(decoderQuant),
                                                 std::move(encoderQuant), vocab.parent_path()));
  if (auto prepared = asr->prepare(vocab); !prepared) return std::unexpected(prepared.error());
  return asr;
}

std::expected<void, OfflineLoadError> OfflineASR::prepare(const std::filesystem::path& vocab) {
  evaluateParameters(*decoder);
  evaluateParameters(*encoder);
  // A decoder shared from a streaming service already runs compiled and batched: left as it is.
  if (!decoder->compiledMLPEnabled()) decoder->enableCompiledMLP();

  const auto map = readTokenMap(vocab);
  if (!map) return std::unexpected(InferenceError::tokenizerUnavailable(vocab.string() + " not found or not a token map"));
  const int64_t vocabSize = decoder->config.vocabSize;
  tokenBytes.assign(size_t(vocabSize), {});
  std::vector<std::string_view> candidates;
  for (const auto& entry : CaptionLanguage::supported) candidates.push_back(entry.name);
  candidates.push_back("None");
  for (const auto& [token, id] : *map) {
    if (id < 0 || id >= vocabSize) continue;
    tokenBytes[size_t(id)] = tokenTextBytes(token);
    if (!token.starts_with(kSpaceMarker)) continue;
    const std::string_view rest = std::string_view(token).substr(kSpaceMarker.size());
    for (const auto name : candidates)
      if (rest == name) nameTokens.emplace(std::string(name), id);
  }

  mx::clear_cache();
  mx::set_cache_limit(arrayCacheLimitBytes());
  mediaLog("OfflineASR loaded: decoder " + (decoderQuant ? decoderQuant->description() : std::string("bf16")) +
           ", encoder " + (encoderQuant ? encoderQuant->description() : std::string("bf16")) + ", active " +
           std::to_string(long(mx::get_active_memory() >> 20)) + " MB");
  return {};
}

std::expected<std::shared_ptr<OfflineASR>, OfflineLoadError> OfflineASR::load(const std::filesystem::path& pack,
                                                                             const std::string& timingHeadFile) {
  auto contents = MLXPack::load(pack);
  if (!contents) return std::unexpected(contents.error());
  auto asr = make(contents->model.decoder, contents->model.encoder, contents->decoderQuant, contents->encoderQuant,
                  pack / MLXPack::vocabFile);
  if (!asr) return asr;
  if (!contents->draft.empty()) {
    auto head = DraftHead::make(contents->draft, pack.string(), std::nullopt);
    if (!head) return std::unexpected(head.error());
    (*asr)->draftHead = std::move(*head);
  }
  auto companions = MLXPack::companions(pack, timingHeadFile);
  if (!companions) return std::unexpected(companions.error());
  if (companions->timingHead) (*asr)->timingHead = std::make_shared<const TimingHead>(std::move(*companions->timingHead));
  if (companions->drafter) (*asr)->streamingDrafter = std::make_shared<StreamingDrafter>(std::move(*companions->drafter));
  (*asr)->packDirectory_ = pack;
  return asr;
}

std::expected<std::shared_ptr<OfflineASR>, OfflineLoadError> OfflineASR::sharing(const ServiceTowers& towers) {
  auto asr = make(towers.decoder, towers.encoder, towers.decoderQuant, towers.encoderQuant, towers.vocab);
  if (!asr) return asr;
  (*asr)->timingHead = towers.timingHead;
  (*asr)->packDirectory_ = towers.packDirectory;
  (*asr)->draftHead = towers.draftHead;
  (*asr)->streamingDrafter = towers.streamingDrafter;
  return asr;
}

std::expected<std::shared_ptr<OfflineASR>, OfflineLoadError> OfflineASR::unquantizedCheckpoint(const std::string& repository) {
  const auto folder = resolveHFCachePath(repository);
  if (!folder) return std::unexpected(InferenceError::modelNotFound(repositoryName(repository)));
  auto model = loadCheckpoint(*folder, kBaseLayout);  // shapes and options from its config.json
  if (!model) return std::unexpected(model.error());
  const auto vocab = checkpointVocabulary(*folder, repository);
  return make(model->decoder, model->encoder, std::nullopt, std::nullopt, vocab);
}

std::string OfflineASR::text(std::span<const int32_t> ids) const {
  std::vector<uint8_t> bytes;
  for (const int32_t id : ids)
    if (id >= 0 && size_t(id) < tokenBytes.size()) bytes.insert(bytes.end(), tokenBytes[size_t(id)].begin(), tokenBytes[size_t(id)].end());
  if (bytes.empty()) return {};
  if (const auto tail = UTF8Decoder::incompleteTailStart(bytes)) {
    const std::span<const uint8_t> head(bytes.data(), *tail);
    // Strict decoding: kept only when replacing changed nothing.
    const std::string decoded = UTF8Decoder::replacing(head);
    if (decoded.size() == head.size() && std::equal(head.begin(), head.end(), decoded.begin(),
                                                    [](uint8_t b, char c) { return b == static_cast<uint8_t>(c); }))
      return decoded;
  }
  return UTF8Decoder::replacing(bytes);
}

std::expected<std::vector<int32_t>, OfflineTextError> OfflineASR::encodeText(std::string_view text) {
  if (!bpe_) {
    std::optional<std::filesystem::path> folder;
    if (std::error_code error; std::filesystem::is_regular_file(vocabDirectory / "merges.txt", error) ||
                               std::filesystem::is_regular_file(vocabDirectory / "tokenizer.json", error))
      folder = vocabDirectory;
    else
      folder = resolveHFCachePath(std::string(qwen3ASR_0_6BRepository));
    if (!folder)
      return std::unexpected(InferenceError::tokenizerUnavailable("no merges.txt or tokenizer.json beside " +
                                                                  vocabDirectory.string() + " or in the HF cache"));
    auto loaded = ByteLevelBPE::load(*folder);
    if (!loaded) return std::unexpected(loaded.error());
    bpe_ = std::move(*loaded);
  }
  auto ids = bpe_->encode(text);
  if (!ids) return std::unexpected(ids.error());
  return std::move(*ids);
}

mx::array OfflineASR::features(std::span<const float> samples) const { return mel.computeMel(samples, true); }

std::shared_ptr<const EncodedAudio> OfflineASR::encode(std::span<const float> samples, ASRWork& work) const {
  const auto start = std::chrono::steady_clock::now();
  const double seconds = double(samples.size()) / 16000.0;
  auto encoded = encode(mx::astype(features(samples), dtype), seconds, std::nullopt);
  work.encoderSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  work.audioSeconds += seconds;
  return encoded;
}

std::shared_ptr<const EncodedAudio> OfflineASR::encode(const mx::array& features, double seconds,
                                                       std::optional<int64_t> windowRows) const {
  mx::array rows = (*encoder)(mx::astype(features, dtype), windowRows);
  rows = mx::squeeze(rows, 0);
  mx::eval(rows);
  return std::make_shared<const EncodedAudio>(EncodedAudio{rows, seconds});
}

}  // namespace tamsel::engine
