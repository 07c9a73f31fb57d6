// OfflineASR: forced passes over a given token sequence, parsing a lane into a result, and timing a
// lane's words with the timing head.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/offline/offline_asr.h"
#include "engine/offline/prompt_tokens.h"
#include "engine/offline/word_units.h"
#include "engine/timing/timing_decode.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

using prompt_tokens::kTranscriptMarker;
constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

std::vector<int32_t> slice(const std::vector<int32_t>& tokens, size_t from, size_t to) {
  return {tokens.begin() + std::ptrdiff_t(from), tokens.begin() + std::ptrdiff_t(to)};
}

struct ForcedPass {
  mx::array input;   // [1, P + T, hidden]
  mx::array output;  // [1, P + T, hidden] final-normalised
  mx::array logits;  // [T, vocab] float32
};

std::expected<ForcedPass, MediaCaptionError> forcedPass(const OfflineASR& asr, const ASRDecodeRequest& request,
                                                               const std::vector<int32_t>& tokens,
                                                               std::shared_ptr<const DecoderAdapter> adapter,
                                                               const Qwen3Decoder::OfflineCapture& capture) {
  TAMSEL_CHECK(request.audio != nullptr, "forced pass: a request with audio");
  auto header = asr.languageHeader(request.language);
  if (!header) return std::unexpected(header.error());
  const mx::array promptRows = asr.embed(asr.speechPrompt(request.audio, *header));
  const int P = promptRows.shape(0), T = int(tokens.size());
  mx::array rows = promptRows;
  if (T > 0) {
    const mx::array ids(tokens.begin(), {1, T}, mx::int32);
    rows = mx::concatenate({promptRows, mx::astype(mx::squeeze(asr.decoder->embed(ids), 0), asr.dtype)}, 0);
  }
  const mx::array input = mx::expand_dims(rows, 0);
  DecodeState state(asr.decoder->config.nLayers, std::nullopt, P + T, 1);
  const mx::array output = asr.decoder->forwardOffline(input, state.cachePointers(), OfflineMask::causalMask(),
                                                       std::vector{std::move(adapter)}, capture);
  const mx::array predicting = mx::slice(output, {0, P - 1, 0}, {1, P - 1 + T, output.shape(2)});
  const mx::array logits = mx::astype(mx::squeeze(asr.decoder->lmHead(predicting), 0), mx::float32);
  return ForcedPass{input, output, logits};
}

}  // namespace

std::expected<mx::array, MediaCaptionError> OfflineASR::forcedLogits(const ASRDecodeRequest& request,
                                                                     const std::vector<int32_t>& tokens,
                                                                     std::shared_ptr<const DecoderAdapter> adapter) const {
  auto pass = forcedPass(*this, request, tokens, std::move(adapter), nullptr);
  if (!pass) return std::unexpected(pass.error());
  return pass->logits;
}

std::expected<std::map<std::string, mx::array>, MediaCaptionError> OfflineASR::forcedTrace(
    const ASRDecodeRequest& request, const std::vector<int32_t>& tokens, std::shared_ptr<const DecoderAdapter> adapter) const {
  std::map<std::string, mx::array> trace;
  auto first = [](const mx::array& a) { return mx::astype(mx::squeeze(a, 0), mx::float32); };
  auto pass = forcedPass(*this, request, tokens, std::move(adapter), [&](int64_t layer, const mx::array& hidden) {
    char key[32];
    std::snprintf(key, sizeof key, "layer.%02ld", long(layer));
    trace.insert_or_assign(key, first(hidden));
  });
  if (!pass) return std::unexpected(pass.error());
  trace.insert_or_assign("input_embeds", first(pass->input));
  trace.insert_or_assign("final_norm", first(pass->output));
  trace.insert_or_assign("logits", pass->logits);
  std::vector<mx::array> arrays;
  for (const auto& [key, value] : trace) arrays.push_back(value);
  mx::eval(arrays);
  return trace;
}

std::expected<std::vector<OfflineASR::ForcedChoice>, MediaCaptionError> OfflineASR::forcedChoices(
    const ASRDecodeRequest& request, const std::vector<int32_t>& tokens, std::shared_ptr<const DecoderAdapter> adapter) const {
  auto logits = forcedLogits(request, tokens, std::move(adapter));
  if (!logits) return std::unexpected(logits.error());
  std::vector<ForcedChoice> choices;
  if (tokens.empty()) return choices;
  const mx::array choice = mx::astype(mx::argmax(*logits, 1), mx::int32);
  const mx::array forced(tokens.begin(), {int(tokens.size())}, mx::int32);
  const mx::array lead = mx::subtract(mx::squeeze(mx::take_along_axis(*logits, mx::reshape(choice, {-1, 1}), 1), 1),
                                      mx::squeeze(mx::take_along_axis(*logits, mx::reshape(forced, {-1, 1}), 1), 1));
  const mx::array ids = mx::contiguous(choice), leads = mx::contiguous(lead);
  for (size_t i = 0; i < tokens.size(); ++i) choices.push_back({ids.data<int32_t>()[i], leads.data<float>()[i]});
  return choices;
}

ASRDecodeResult OfflineASR::parse(const std::vector<int32_t>& tokens, const std::optional<CaptionLanguage>& forced,
                                  ASRDecodeResult::Stop stop) const {
  ASRDecodeResult result{.tokens = tokens, .stop = stop};
  const auto marker = std::find(tokens.begin(), tokens.end(), kTranscriptMarker);
  if (forced || marker == tokens.end()) {
    result.language = forced;
    result.text = std::string(trimmed(text(tokens)));
    return result;
  }
  const size_t at = size_t(marker - tokens.begin());
  result.header = text(slice(tokens, 0, at));
  const std::string transcript(trimmed(text(slice(tokens, at + 1, tokens.size()))));
  std::string_view name = trimmed(result.header);
  if (name.starts_with("language")) name = trimmed(name.substr(8));
  if (name == "None") return result;  // no speech: whatever follows the marker is dropped
  if (!name.empty()) result.language = CaptionLanguage{std::string(name)};
  result.text = transcript;
  return result;
}

double OfflineASR::rowSeconds(int64_t row, int64_t frames) {
  const int64_t chunk = row / 13, position = row % 13;
  const int64_t first = 100 * chunk + 8 * position;
  const int64_t end = std::min({first + 8, 100 * (chunk + 1), std::max(frames, first + 1)});
  return double(first + end) / 200.0;
}

std::vector<WordSpan> OfflineASR::wordSpans(const TimingHead& head, int64_t lane, const std::vector<int32_t>& tokens,
                                            bool forced, const DecodeState& state, const EncodedAudio& audio) const {
  TAMSEL_CHECK(lane >= 0 && lane < state.batch, "word spans: a lane within the decode state's batch");
  if (!state.promptHidden) return {};
  const mx::array& promptRows = *state.promptHidden;  // [batch, promptLength, hidden]
  // A state whose arrays do not match its own counts gives no spans rather than a read outside them.
  if (promptRows.ndim() != 3 || promptRows.shape(0) <= lane || promptRows.shape(1) != state.promptLength ||
      int64_t(state.pads.size()) <= lane)
    return {};
  size_t begin = 0;
  if (!forced) {
    if (tokens.empty()) return {};
    const auto marker = std::find(tokens.begin(), tokens.end(), kTranscriptMarker);
    if (marker != tokens.end()) begin = size_t(marker - tokens.begin()) + 1;
  }
  if (begin >= tokens.size()) return {};
  const std::vector<int32_t> transcript = slice(tokens, begin, tokens.size());
  const auto units = WordUnits::units(transcript, [&](int32_t id) -> std::span<const uint8_t> {
    if (id < 0 || size_t(id) >= tokenBytes.size()) return {};
    return tokenBytes[size_t(id)];
  }, true);

  const int L = int(lane), width = promptRows.shape(2);
  auto hiddenRow = [&](int64_t k) -> std::optional<mx::array> {
    if (k < 0) return mx::reshape(mx::slice(promptRows, {L, int(state.promptLength) - 1, 0}, {L + 1, int(state.promptLength), width}), {width});
    if (k >= int64_t(state.stepHiddens.size())) return std::nullopt;
    const mx::array& step = state.stepHiddens[size_t(k)];
    if (step.ndim() != 3 || step.shape(0) <= L || step.shape(2) != width) return std::nullopt;
    return mx::reshape(mx::slice(step, {L, 0, 0}, {L + 1, 1, width}), {width});
  };
  std::vector<std::string> words;
  std::vector<mx::array> queries;
  for (const auto& unit : units) {
    const auto start = hiddenRow(int64_t(begin) + unit.first - 1), end = hiddenRow(int64_t(begin) + unit.last);
    if (!start || !end) continue;
    words.push_back(unit.word);
    queries.push_back(mx::concatenate({*start, *end}, 0));
  }
  const int rows = audio.rows.shape(0);
  if (queries.empty() || rows == 0) return {};
  const int64_t audioStart = state.pads[size_t(lane)] + (prompt == PromptStyle::official ? 9 : 4);
  if (audioStart + rows > state.promptLength) return {};
  const mx::array q = mx::astype(mx::stack(queries, 0), mx::float32);
  const mx::array audioStates = mx::astype(
      mx::reshape(mx::slice(promptRows, {L, int(audioStart), 0}, {L + 1, int(audioStart) + rows, width}), {rows, width}),
      mx::float32);
  const mx::array scores = mx::contiguous(head(q, audioStates, mx::astype(audio.rows, mx::float32), mx::full({rows}, true)));
  const float* values = scores.data<float>();
  std::vector<std::vector<std::vector<float>>> perWord(queries.size());
  for (size_t w = 0; w < queries.size(); ++w)
    for (size_t side = 0; side < 2; ++side) {
      const float* row = values + (w * 2 + side) * size_t(rows);
      perWord[w].emplace_back(row, row + rows);
    }
  const auto spans = TimingDecode::monotoneSpans(perWord, TimingDecode::zeroSpanPenalty, std::nullopt);
  if (!spans) return {};
  // Whole frames; the nudge keeps 2.05 s (204.99999… × 10 ms in binary) at 205.
  const int64_t frames = int64_t(std::floor(audio.seconds * 100.0 + 1e-6));
  std::vector<WordSpan> out;
  for (size_t i = 0; i < std::min(words.size(), spans->size()); ++i)
    out.push_back({words[i], rowSeconds((*spans)[i].first, frames), rowSeconds((*spans)[i].second, frames)});
  return out;
}

}  // namespace tamsel::engine
