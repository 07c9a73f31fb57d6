#include "engine/file_transcription/qwen3_transcriber.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/decoder/ring_kv_cache.h"
#include "mx/mx.h"

namespace tamsel::engine::FileTranscription {
namespace {

constexpr double kSampleRate = 16000.0;
const std::vector<std::int32_t> kPromptHead{151644, 8948, 198, 151645, 198, 151644, 872, 198, 151669};
const std::vector<std::int32_t> kPromptBridge{151670, 151645, 198, 151644, 77091, 198};

// Peaks over full scale are brought back to it; quieter audio is left as it is.
std::vector<float> leveled(std::span<const float> samples) {
  std::vector<float> out(samples.begin(), samples.end());
  float peak = 0;
  for (const float x : out) peak = std::max(peak, std::fabs(x));
  if (peak > 1.0f)
    for (float& x : out) x = std::clamp(x / peak, -1.0f, 1.0f);
  if (std::int64_t(out.size()) < Qwen3Transcriber::minimumSamples) out.resize(size_t(Qwen3Transcriber::minimumSamples), 0.0f);
  return out;
}

std::vector<std::int64_t> run(std::int64_t base, std::int64_t count) {
  std::vector<std::int64_t> slots(static_cast<size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) slots[size_t(i)] = base + i;
  return slots;
}

// One decode step: the ids into the given slots, and the arg-max after the last of them.
std::int32_t step(Qwen3Decoder& decoder, RingKVCache& cache, std::span<const std::int32_t> ids,
                  const std::vector<std::int64_t>& slots) {
  cache.rebuildLogMap();
  const mx::array embedded = decoder.embed(mx::array(ids.begin(), {1, int32_t(ids.size())}, mx::int32));
  const mx::array hidden = decoder.forwardUnrecorded(embedded, slots, cache);
  const mx::array last = mx::slice(hidden, {0, int32_t(ids.size()) - 1, 0}, {1, int32_t(ids.size()), int32_t(hidden.shape(2))});
  const mx::array next = mx::astype(mx::argmax(mx::reshape(decoder.lmHead(last), {-1}), 0), mx::int32);
  mx::eval(next);
  return next.item<std::int32_t>();
}

}  // namespace

Qwen3Transcriber::Qwen3Transcriber(ModelProvenance provenance, mx::Dtype embeddingType, LoadedModel model,
                                   Qwen3TokenText vocabulary)
    : provenance_(std::move(provenance)),
      precision_(mx::dtype_name(embeddingType)),
      embeddingType_(embeddingType),
      model_(std::move(model)),
      vocabulary_(std::move(vocabulary)) {}

std::expected<Qwen3Transcriber, Qwen3VocabularyError> Qwen3Transcriber::make(
    LoadedModel model, const std::filesystem::path& vocabularyDirectory, ModelProvenance provenance) {
  const mx::array probe = model.decoder->embed(mx::array({std::int32_t(0)}, {1, 1}, mx::int32));
  auto vocabulary = Qwen3TokenText::read(vocabularyDirectory);
  if (!vocabulary) return std::unexpected(vocabulary.error());
  return Qwen3Transcriber(std::move(provenance), probe.dtype(), std::move(model), std::move(*vocabulary));
}

std::expected<Qwen3TranscriptionResult, Qwen3RuntimeError> Qwen3Transcriber::transcribe(
    std::span<const float> samples, std::span<const std::int32_t> prefixTokens) const {
  const double seconds = double(samples.size()) / kSampleRate;
  if (!(seconds <= maximumInputSeconds))
    return std::unexpected(Qwen3RuntimeError::inputTooLong{ASRModelRole::transcription, seconds, maximumInputSeconds});
  const std::vector<float> audio = leveled(samples);

  Qwen3Decoder& decoder = *model_.decoder;
  const mx::array rows = (*model_.encoder)(mel_.computeMel(audio, /*dropTrailingFrame=*/false));
  const std::int64_t audioRows = rows.shape(1);
  const auto prefixCount = std::int64_t(prefixTokens.size());
  const RingLayout layout(std::int64_t(kPromptHead.size()), audioRows, std::int64_t(kPromptBridge.size()), 0,
                          prefixCount + Qwen3Decode::textBudget);
  RingKVCache cache(layout, decoder.config.nLayers, decoder.config.nKVHeads, decoder.config.headDim, 1, mx::float16);

  step(decoder, cache, kPromptHead, run(layout.prefixBase(), layout.prefixSlots));
  std::vector<std::int64_t> audioSlots;
  audioSlots.reserve(size_t(audioRows));
  for (std::int64_t i = 0; i < audioRows; ++i) audioSlots.push_back(cache.allocateAudioSlot(0));
  cache.rebuildLogMap();
  const mx::array audioHidden = decoder.prefillHiddens(mx::astype(rows, embeddingType_), audioSlots, cache);
  mx::eval(audioHidden);
  const std::int32_t first = step(decoder, cache, kPromptBridge, run(layout.bridgeBase(), layout.bridgeSlots));

  // The decode's own budget check runs first, so a text slot is always free here.
  const Qwen3Decode::Feed feed = [&](std::span<const std::int32_t> ids) {
    std::vector<std::int64_t> slots;
    for (size_t i = 0; i < ids.size(); ++i) slots.push_back(*cache.allocateTextSlot(0));
    return step(decoder, cache, ids, slots);
  };
  const auto tokens = Qwen3Decode::run(first, prefixTokens, seconds, feed, betweenTokens);
  if (!tokens) return std::unexpected(tokens.error());
  return Qwen3Decode::result(*tokens, vocabulary_);
}

}  // namespace tamsel::engine::FileTranscription
