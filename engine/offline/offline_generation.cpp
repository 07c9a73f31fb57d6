// OfflineASR: speech prompts, padded batch prefill, greedy generation with capture, the repetition stop,
// log-probabilities and docking bias.
#include <chrono>
#include <climits>
#include <limits>

#include "engine/offline/host_values.h"
#include "engine/offline/offline_asr.h"
#include "engine/offline/prompt_tokens.h"
#include "engine/timing/elapsed_seconds.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

using prompt_tokens::kEndOfText;
using prompt_tokens::kHeaderWord;
using prompt_tokens::kSuffix;
using prompt_tokens::kTranscriptMarker;
using prompt_tokens::kTurnEnd;
const std::vector<int32_t> kOfficialPrefix{151644, 8948, 198, 151645, 198, 151644, 872, 198, 151669};
const std::vector<int32_t> kNoSystemPrefix{151644, 872, 198, 151669};

}  // namespace

OfflineASR::Pending OfflineASR::choose(const mx::array& logits) {
  const mx::array tokens = mx::astype(mx::argmax(logits, 1), mx::int32);
  return {tokens, logprob(logits, tokens)};
}

OfflineASR::Pending OfflineASR::step(DecodeState& state, const Pending& current, std::vector<LaneOutput>& rows,
                                     const std::vector<int64_t>& caps, const std::optional<mx::array>& bias,
                                     const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters) const {
  const int count = int(rows.size());
  const mx::array x = mx::astype(decoder->embed(mx::reshape(current.tokens, {count, 1})), dtype);
  const mx::array out = decoder->forwardOffline(x, state.cachePointers(), state.stepMask(), adapters);
  if (state.capture) state.stepHiddens.push_back(out);
  mx::array logits = mx::astype(decoder->lmHead(mx::squeeze(out, 1)), mx::float32);
  if (bias) logits = mx::add(logits, *bias);
  Pending next = choose(logits);
  mx::async_eval(next.tokens, next.logprobs);
  state.steps += 1;
  // Read while the next step computes.
  const auto tokens = hostValues<int32_t>(current.tokens);
  const auto logprobs = hostValues<float>(current.logprobs);
  for (size_t i = 0; i < rows.size(); ++i) {
    LaneOutput& row = rows[i];
    if (row.stop) continue;
    const int32_t t = tokens[i];
    if (t == kTurnEnd || t == kEndOfText) {
      row.stop = ASRDecodeResult::Stop::eos;
      continue;
    }
    row.tokens.push_back(t);
    row.logprob += logprobs[i];
    if (const auto tail = repetitionStop ? repeatingTail(row.tokens) : std::nullopt) {
      row.tokens.resize(row.tokens.size() - size_t(tail->second));
      row.stop = ASRDecodeResult::Stop::repetition;
    } else if (int64_t(row.tokens.size()) >= caps[i]) {
      row.stop = ASRDecodeResult::Stop::maxTokens;
    }
  }
  return next;
}

Prompt OfflineASR::speechPrompt(std::shared_ptr<const EncodedAudio> audio, const std::vector<int32_t>& extra,
                                std::optional<PromptStyle> style) const {
  std::vector<int32_t> suffix(kSuffix.begin(), kSuffix.end());
  suffix.insert(suffix.end(), extra.begin(), extra.end());
  return {PromptPiece::tokens(style.value_or(prompt) == PromptStyle::official ? kOfficialPrefix : kNoSystemPrefix),
          PromptPiece::audio(std::move(audio)), PromptPiece::tokens(std::move(suffix))};
}

std::expected<std::vector<int32_t>, MediaCaptionError> OfflineASR::languageHeader(
    const std::optional<CaptionLanguage>& language) const {
  if (!language) return std::vector<int32_t>{};
  const auto found = nameTokens.find(language->name);
  if (found == nameTokens.end()) return std::unexpected(MediaCaptionError::unsupportedLanguage(language->name));
  return std::vector<int32_t>{kHeaderWord, found->second, kTranscriptMarker};
}

std::expected<std::pair<std::vector<int32_t>, std::vector<int32_t>>, MediaCaptionError> OfflineASR::promptLayout(
    const std::optional<CaptionLanguage>& language) const {
  auto header = languageHeader(language);
  if (!header) return std::unexpected(header.error());
  std::vector<int32_t> suffix(kSuffix.begin(), kSuffix.end());
  suffix.insert(suffix.end(), header->begin(), header->end());
  return std::pair{prompt == PromptStyle::official ? kOfficialPrefix : kNoSystemPrefix, suffix};
}

mx::array OfflineASR::embed(const Prompt& pieces) const {
  std::vector<mx::array> rows;
  for (const auto& piece : pieces) {
    if (const auto* audio = std::get_if<std::shared_ptr<const EncodedAudio>>(&piece.value)) {
      rows.push_back(mx::astype((*audio)->rows, dtype));
      continue;
    }
    const auto& ids = std::get<std::vector<int32_t>>(piece.value);
    if (ids.empty()) continue;
    const mx::array idArray(ids.begin(), {1, int(ids.size())}, mx::int32);
    rows.push_back(mx::astype(mx::squeeze(decoder->embed(idArray), 0), dtype));
  }
  TAMSEL_CHECK(!rows.empty(), "offline prompt: at least one row");
  return mx::concatenate(rows, 0);
}

std::pair<std::shared_ptr<DecodeState>, mx::array> OfflineASR::prefill(
    const std::vector<Prompt>& prompts, const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters,
    ASRWork& work) const {
  TAMSEL_CHECK(!prompts.empty(), "offline prefill: at least one prompt");
  TAMSEL_CHECK(adapters.size() == prompts.size(), "offline prefill: one adapter slot per prompt");
  const auto start = std::chrono::steady_clock::now();
  std::vector<mx::array> embedded;
  int64_t longest = 0;
  for (const auto& p : prompts) {
    embedded.push_back(embed(p));
    longest = std::max<int64_t>(longest, embedded.back().shape(0));
  }
  TAMSEL_CHECK(longest <= INT_MAX / int64_t(prompts.size()), "offline prefill: rows within 32 bits");
  const int T = int(longest), B = int(prompts.size());
  const mx::Dtype type = embedded.front().dtype();
  const int width = embedded.front().shape(1);
  std::vector<int64_t> pads;
  std::vector<mx::array> lanes;
  for (const auto& rows : embedded) {
    const int pad = T - rows.shape(0);
    pads.push_back(pad);
    lanes.push_back(pad == 0 ? rows : mx::concatenate({mx::zeros({pad, width}, type), rows}, 0));
  }
  const mx::array x = mx::stack(lanes, 0);

  const bool padded = std::any_of(pads.begin(), pads.end(), [](int64_t p) { return p > 0; });
  OfflineMask mask = OfflineMask::causalMask();
  std::optional<mx::array> padColumns;
  if (padded) {
    const float hidden = -std::numeric_limits<float>::infinity();
    std::vector<float> maskValues(size_t(B) * size_t(T) * size_t(T), hidden), columnValues(size_t(B) * size_t(T), 0.0f);
    for (int i = 0; i < B; ++i) {
      const int p = int(pads[size_t(i)]);
      for (int j = 0; j < T; ++j) {
        float* row = &maskValues[(size_t(i) * size_t(T) + size_t(j)) * size_t(T)];
        if (j < p) row[j] = 0;  // a pad row sees only itself
        else
          for (int c = p; c <= j; ++c) row[c] = 0;
      }
      for (int c = 0; c < p; ++c) columnValues[size_t(i) * size_t(T) + size_t(c)] = hidden;
    }
    mask = OfflineMask::array(mx::astype(mx::array(maskValues.begin(), {B, 1, T, T}, mx::float32), type));
    padColumns = mx::astype(mx::array(columnValues.begin(), {B, 1, 1, T}, mx::float32), type);
  }
  auto state = std::make_shared<DecodeState>(decoder->config.nLayers, padColumns, T, B);
  const mx::array hidden = decoder->forwardOffline(x, state->cachePointers(), mask, adapters);
  if (timingHead) {
    state->capture = true;
    state->promptHidden = hidden;
    state->pads = pads;
  }
  const mx::array last = mx::squeeze(mx::slice(hidden, {0, T - 1, 0}, {B, T, hidden.shape(2)}), 1);
  mx::array logits = mx::astype(decoder->lmHead(last), mx::float32);
  mx::eval(logits);
  work.prefillRows += int64_t(B) * int64_t(T);
  work.prefillSeconds += secondsSince(start);
  return {state, logits};
}

std::optional<std::pair<std::vector<LaneOutput>, std::shared_ptr<DecodeState>>> OfflineASR::generateCapturing(
    const std::vector<Prompt>& prompts, const std::vector<int64_t>& caps,
    const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters, ASRWork& work) const {
  if (prompts.empty()) return std::nullopt;
  TAMSEL_CHECK(adapters.size() == prompts.size(), "offline generation: one adapter slot per prompt");
  TAMSEL_CHECK(caps.size() == prompts.size(), "offline generation: one cap per prompt");
  auto [state, logits] = prefill(prompts, adapters, work);
  Pending current = choose(logits);
  std::vector<LaneOutput> lanes(prompts.size());
  const auto start = std::chrono::steady_clock::now();
  int64_t steps = 0;
  while (std::any_of(lanes.begin(), lanes.end(), [](const LaneOutput& l) { return !l.stop; })) {
    current = step(*state, current, lanes, caps, std::nullopt, adapters);
    steps += 1;
  }
  work.decodeSteps += steps;
  work.decodeSeconds += secondsSince(start);
  for (const auto& lane : lanes) work.generatedTokens += int64_t(lane.tokens.size());
  work.batches += 1;
  return std::pair{std::move(lanes), state};
}

std::optional<std::pair<int64_t, int64_t>> OfflineASR::repeatingTail(std::span<const int32_t> tokens) {
  const int64_t n = int64_t(tokens.size());
  for (int64_t p = 1; p <= 12; ++p) {
    const int64_t repeats = p == 1 ? 16 : std::max<int64_t>(32 / p, 4);
    const int64_t length = p * repeats;
    if (n < length) continue;
    bool repeating = true;
    for (int64_t i = n - length; i < n - p && repeating; ++i) repeating = tokens[size_t(i)] == tokens[size_t(i + p)];
    if (repeating) return std::pair{p, length - p};
  }
  return std::nullopt;
}

mx::array OfflineASR::logprob(const mx::array& logits, const mx::array& ids) {
  const mx::array column = mx::reshape(mx::astype(ids, mx::int32), {-1, 1});
  const mx::array chosen = mx::squeeze(mx::take_along_axis(logits, column, 1), 1);
  return mx::subtract(chosen, mx::logsumexp(logits, 1));
}

mx::array OfflineASR::dockBias(const std::vector<std::vector<int32_t>>& docked, float nats) const {
  const int64_t vocab = decoder->config.vocabSize;
  std::vector<float> bias(docked.size() * size_t(vocab), 0.0f);
  for (size_t lane = 0; lane < docked.size(); ++lane)
    for (const int32_t id : docked[lane])
      if (id >= 0 && id < vocab) bias[lane * size_t(vocab) + size_t(id)] = -nats;
  return mx::array(bias.begin(), {int(docked.size()), int(vocab)}, mx::float32);
}

}  // namespace tamsel::engine
