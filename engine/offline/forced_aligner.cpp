// ForcedAligner: construction over towers or from a checkpoint, and the alignment pass.
#include "engine/offline/forced_aligner.h"

#include <algorithm>
#include <type_traits>

#include "engine/offline/aligner_config.h"
#include "engine/offline/aligner_parameters.h"
#include "engine/offline/aligner_presets.h"
#include "engine/offline/aligner_test_presets.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

constexpr std::string_view kHeadTensor = "thinker.lm_head.weight";

std::optional<AlignerPresets>& presetOverride() {
  static std::optional<AlignerPresets> presets;
  return presets;
}

}  // namespace

const AlignerPresets& alignerPresets() {
  static const AlignerPresets published{Qwen3DecoderConfig::qwen3ForcedAligner, AudioEncoderConfig::qwen3ForcedAligner};
  return presetOverride() ? *presetOverride() : published;
}

void testing::useAlignerPresets(std::optional<AlignerPresets> presets) { presetOverride() = std::move(presets); }

std::string ForcedAlignerError::description() const {
  switch (kind) {
    case Kind::checkpointNotFound:
      return payload + " not found in the HuggingFace cache";
    case Kind::pack:
      return payload;
  }
  return payload;
}

std::string description(const AlignerLoadError& error) { return describeLoadError(error); }

ForcedAligner::ForcedAligner(std::shared_ptr<Qwen3Decoder> decoder_, std::shared_ptr<Qwen3AudioEncoder> encoder_,
                             std::shared_ptr<mx::nn::Linear> head_, ByteLevelBPE tokenizer_, mx::Dtype dtype_)
    : decoder(std::move(decoder_)),
      encoder(std::move(encoder_)),
      head(std::move(head_)),
      tokenizer(std::move(tokenizer_)),
      mel(MelConfig{16000, 400, 160, 128}),
      dtype(dtype_) {
  TAMSEL_CHECK(head->shape() == std::pair(timestampClasses, int(decoder->config.hiddenSize)),
               "forced aligner: a head from the decoder's width to the timestamp classes");
}

std::expected<std::shared_ptr<ForcedAligner>, AlignerLoadError> ForcedAligner::cached(mx::Dtype dtype) {
  const auto snapshot = resolveHFCachePath(std::string(repo));
  if (!snapshot) return std::unexpected(ForcedAlignerError{ForcedAlignerError::Kind::checkpointNotFound, std::string(repo)});
  return checkpoint(*snapshot, dtype);
}

std::expected<std::shared_ptr<ForcedAligner>, AlignerLoadError> ForcedAligner::checkpoint(
    const std::filesystem::path& directory, mx::Dtype dtype) {
  // Refusals name the file and the key, as the speech model's do.
  const AlignerPresets& presets = alignerPresets();
  if (auto described = checkAlignerConfig(directory, presets); !described) return std::unexpected(std::move(described.error()));
  auto weights = loadThinkerWeights(directory);
  if (!weights) return std::unexpected(std::move(weights.error()));
  const auto found = weights->other.find(std::string(kHeadTensor));
  if (found == weights->other.end())
    return std::unexpected(ModelLoadError{"load aligner head", directory, std::string(kHeadTensor) + " is missing"});
  const auto fileOf = [&](const std::string& key) {
    const auto file = weights->files.find(key);
    return file == weights->files.end() ? directory : file->second;
  };
  const std::filesystem::path headFile = fileOf(found->first);
  const std::string headName = weights->storedName(found->first);
  const mx::array headWeight = found->second;
  weights->other.erase(found);
  if (!weights->other.empty()) {
    std::vector<std::pair<std::string, std::string>> names;  // (the files' name, the key)
    for (const auto& [key, value] : weights->other) names.emplace_back(weights->storedName(key), key);
    std::ranges::sort(names);
    std::string joined;
    for (const auto& [name, key] : names) joined += (joined.empty() ? "" : ", ") + name;
    return std::unexpected(ModelLoadError{"load aligner weights", fileOf(names.front().second),
                                          "tensors outside the audio tower, the text model and the head: " + joined});
  }
  const mx::Shape headShape{timestampClasses, int(presets.decoder.hiddenSize)};
  if (headWeight.shape() != headShape)
    return std::unexpected(ModelLoadError{"load aligner head", headFile,
                                          headName + " has shape " + mx::shape_text(headWeight.shape()) +
                                              ", the aligner's head " + mx::shape_text(headShape)});

  AlignerTowers towers = alignerTowers(presets, std::nullopt);
  if (auto checked = checkWeights(*towers.decoder, weights->decoder, "thinker.model.", *weights, "load aligner decoder weights", directory); !checked)
    return std::unexpected(std::move(checked.error()));
  if (auto checked = checkWeights(*towers.encoder, weights->encoder, "thinker.audio_tower.", *weights, "load aligner encoder weights", directory);
      !checked)
    return std::unexpected(std::move(checked.error()));
  if (auto set = setAlignerParameters(*towers.decoder, weights->decoder, dtype, mx::nn::Verify::noUnusedKeys | mx::nn::Verify::shapeMismatch); !set)
    return std::unexpected(set.error());
  if (auto set = setAlignerParameters(*towers.encoder, weights->encoder, dtype, mx::nn::Verify::noUnusedKeys | mx::nn::Verify::shapeMismatch); !set)
    return std::unexpected(set.error());
  if (auto set = setAlignerParameters(*towers.head, {{"weight", headWeight}}, dtype, mx::nn::Verify::all); !set)
    return std::unexpected(set.error());
  evaluateParameters({towers.decoder.get(), towers.encoder.get(), towers.head.get()});

  auto tokenizer = ByteLevelBPE::load(directory);
  if (!tokenizer) return std::unexpected(std::move(tokenizer.error()));
  return std::make_shared<ForcedAligner>(towers.decoder, towers.encoder, towers.head, std::move(*tokenizer), dtype);
}

std::expected<std::vector<AlignedWord>, TokenizerError> ForcedAligner::align(std::span<const float> samples,
                                                                             std::string_view text) const {
  auto traced = trace(samples, text);
  if (!traced) return std::unexpected(std::move(traced.error()));
  return std::move(traced->items);
}

std::expected<AlignmentTrace, TokenizerError> ForcedAligner::trace(std::span<const float> samples,
                                                                   std::string_view text) const {
  const int hidden = int(decoder->config.hiddenSize);
  AlignmentTrace out{words(text), {}, mx::zeros({128, 0}, mx::float32), mx::zeros({0, hidden}, dtype),
                     mx::zeros({0, timestampClasses}, mx::float32), {}, {}};
  if (out.words.empty()) return out;

  std::vector<int32_t> ids{kAudioStart};
  std::vector<int32_t> text_ids;
  for (const auto& word : out.words) {
    auto encoded = tokenizer.encode(word);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    text_ids.insert(text_ids.end(), encoded->begin(), encoded->end());
    text_ids.push_back(kTimestamp);
    text_ids.push_back(kTimestamp);
  }

  const std::vector<float> leveled = rangeNormalized(samples);
  const mx::array features = mel.computeMel(leveled, true);  // [1, 128, T]
  const int64_t frames = features.shape(2);
  out.inputFeatures = mx::squeeze(features, 0);
  // A clip shorter than one frame has no rows to encode (the encoder needs at least one frame).
  if (frames > 0) out.audioFeatures = mx::squeeze((*encoder)(mx::astype(features, dtype)), 0);
  const int rows = out.audioFeatures.shape(0);
  TAMSEL_CHECK(rows == audioRows(frames), "forced aligner: the encoder gives 13 rows per second of mel frames");

  ids.insert(ids.end(), size_t(rows), kAudioPad);
  ids.push_back(kAudioEnd);
  const int textStart = int(ids.size());
  ids.insert(ids.end(), text_ids.begin(), text_ids.end());
  const int N = int(ids.size());

  const mx::array embedded = mx::squeeze(decoder->embed(mx::array(ids.begin(), {1, N}, mx::int32)), 0);
  std::vector<mx::array> parts{mx::slice(embedded, {0, 0}, {1, hidden})};
  if (rows > 0) parts.push_back(mx::astype(out.audioFeatures, embedded.dtype()));
  parts.push_back(mx::slice(embedded, {rows + 1, 0}, {N, hidden}));
  const mx::array states = mx::squeeze(decoder->forwardCausal(mx::expand_dims(mx::concatenate(parts, 0), 0)), 0);

  std::vector<int32_t> markers;
  for (int i = textStart; i < N; ++i)
    if (ids[size_t(i)] == kTimestamp) markers.push_back(i);
  const mx::array gathered = mx::take(states, mx::array(markers.begin(), {int(markers.size())}, mx::int32), 0);
  out.timestampLogits = mx::astype((*head)(gathered), mx::float32);
  const mx::array classes = mx::astype(mx::argmax(out.timestampLogits, 1), mx::int32);
  mx::eval({out.timestampLogits, classes, out.audioFeatures});
  const int32_t* chosen = classes.data<int32_t>();
  for (size_t i = 0; i < markers.size(); ++i) out.rawMs.push_back(chosen[i] * timestampStepMs);

  const std::vector<int32_t> repaired = fixTimestamps(out.rawMs);
  for (size_t i = 0; i < out.words.size(); ++i)
    out.items.push_back({out.words[i], repaired[2 * i] / 1000.0, repaired[2 * i + 1] / 1000.0});
  out.inputIDs = std::move(ids);
  return out;
}

}  // namespace tamsel::engine
