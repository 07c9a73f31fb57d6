// OfflineASR: batch transcription of requests, and swept generation (branching candidates, judging,
// finishing the picks).
#include <algorithm>
#include <chrono>
#include <numeric>

#include "engine/offline/offline_asr.h"
#include "engine/timing/elapsed_seconds.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

using Adapters = std::vector<std::shared_ptr<const DecoderAdapter>>;

bool anyRunning(const std::vector<LaneOutput>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const LaneOutput& row) { return !row.stop; });
}

mx::array indexArray(const std::vector<int64_t>& indices) {
  std::vector<int32_t> ids(indices.begin(), indices.end());
  return mx::array(ids.begin(), {int(ids.size())}, mx::int32);
}

// The `scan` ids of one logits row, best first (ties: the lower id first).
std::vector<int32_t> bestIds(const mx::array& row, int64_t scan) {
  const mx::array values = mx::contiguous(row);
  const float* v = values.data<float>();
  std::vector<int32_t> ids(size_t(values.size()));
  std::iota(ids.begin(), ids.end(), 0);
  const auto keep = std::min<size_t>(size_t(scan), ids.size());
  std::partial_sort(ids.begin(), ids.begin() + std::ptrdiff_t(keep), ids.end(),
                    [&](int32_t a, int32_t b) { return v[a] > v[b] || (v[a] == v[b] && a < b); });
  ids.resize(keep);
  return ids;
}

}  // namespace

std::expected<std::pair<Prompt, int64_t>, MediaCaptionError> OfflineASR::transcriptionLane(
    const ASRDecodeRequest& request) const {
  TAMSEL_CHECK(request.audio != nullptr, "transcription lane: a request with audio");
  auto header = languageHeader(request.language);
  if (!header) return std::unexpected(header.error());
  const int64_t cap = request.maxTokens.value_or(std::min<int64_t>(int64_t(request.audio->seconds * 12) + 32, 1024));
  return std::pair{speechPrompt(request.audio, *header), cap};
}

std::expected<std::vector<ASRDecodeResult>, MediaCaptionError> OfflineASR::decode(
    const std::vector<ASRDecodeRequest>& requests, const Adapters& adapters, ASRWork& work) const {
  TAMSEL_CHECK(adapters.size() == requests.size(), "offline decode: one adapter slot per request");
  std::vector<Prompt> prompts;
  std::vector<int64_t> caps;
  for (const auto& request : requests) {
    auto lane = transcriptionLane(request);
    if (!lane) return std::unexpected(lane.error());
    prompts.push_back(std::move(lane->first));
    caps.push_back(lane->second);
  }
  auto generated = generateCapturing(prompts, caps, adapters, work);
  if (!generated) return std::vector<ASRDecodeResult>{};
  const auto& [lanes, state] = *generated;
  std::vector<ASRDecodeResult> results;
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    ASRDecodeResult result = parse(lanes[i].tokens, request.language, lanes[i].stop.value_or(ASRDecodeResult::Stop::maxTokens));
    if (timingHead && state->promptHidden)
      result.wordSpans = wordSpans(*timingHead, int64_t(i), lanes[i].tokens, request.language.has_value(), *state, *request.audio);
    results.push_back(std::move(result));
  }
  return results;
}

std::expected<std::vector<ASRDecodeResult>, MediaCaptionError> OfflineASR::decode(
    const std::vector<ASRDecodeRequest>& requests, std::shared_ptr<const DecoderAdapter> adapter, ASRWork& work) const {
  return decode(requests, Adapters(requests.size(), adapter), work);
}

std::vector<OfflineASR::SweptLane> OfflineASR::generateSwept(const std::vector<Prompt>& prompts,
                                                             const SweptOptions& options, ASRWork& work) const {
  if (prompts.empty()) return {};
  const size_t n = prompts.size();
  TAMSEL_CHECK(options.caps.size() >= n, "swept generation: a cap per lane");
  TAMSEL_CHECK(options.width >= 0, "swept generation: a width of at least 0");
  TAMSEL_CHECK(options.scan >= 1 && options.scan <= decoder->config.vocabSize, "swept generation: scan within the vocabulary");
  TAMSEL_CHECK(options.candidates && options.choose, "swept generation: a filter and a judge");
  TAMSEL_CHECK(!options.docked || options.docked->size() >= n, "swept generation: a docked set per lane");
  auto [state, logits] = prefill(prompts, Adapters(n, options.adapter), work);
  std::optional<mx::array> bias;
  if (options.docked && options.dockNats > 0) {
    bias = dockBias(std::vector(options.docked->begin(), options.docked->begin() + std::ptrdiff_t(n)), options.dockNats);
    logits = mx::add(logits, *bias);
  }

  // Candidates of every lane, flat, with each lane's range.
  std::vector<int64_t> candidateLanes, ranges{0};
  std::vector<int32_t> candidateIds;
  for (size_t g = 0; g < n; ++g) {
    const auto best = bestIds(mx::slice(logits, {int(g), 0}, {int(g) + 1, logits.shape(1)}), options.scan);
    auto chosen = options.candidates(int64_t(g), best);
    if (chosen.size() > size_t(options.width)) chosen.resize(size_t(options.width));
    if (chosen.empty()) chosen = {best.front()};
    for (const int32_t id : chosen) {
      candidateLanes.push_back(int64_t(g));
      candidateIds.push_back(id);
    }
    ranges.push_back(int64_t(candidateIds.size()));
  }
  const mx::array laneIndex = indexArray(candidateLanes);
  const mx::array ids(candidateIds.begin(), {int(candidateIds.size())}, mx::int32);
  auto candidateState = state->select(candidateLanes);
  Pending pending{ids, logprob(mx::take(logits, laneIndex, 0), ids)};
  std::vector<int64_t> candidateCaps;
  for (const int64_t g : candidateLanes) candidateCaps.push_back(options.caps[size_t(g)]);
  std::optional<mx::array> candidateBias;
  if (bias) candidateBias = mx::take(*bias, laneIndex, 0);
  std::vector<LaneOutput> outputs(candidateIds.size());
  const Adapters candidateAdapters(candidateIds.size(), options.adapter);

  auto start = std::chrono::steady_clock::now();
  int64_t steps = 0;
  const int64_t judgeSteps = std::max<int64_t>(options.judgeTokens, 0);
  while (anyRunning(outputs) && steps < judgeSteps) {
    pending = step(*candidateState, pending, outputs, candidateCaps, candidateBias, candidateAdapters);
    steps += 1;
  }
  work.decodeSteps += steps;
  work.decodeSeconds += secondsSince(start);

  std::vector<SweptLane> lanes(n);
  std::vector<int64_t> picked;
  for (size_t g = 0; g < n; ++g) {
    const auto first = outputs.begin() + std::ptrdiff_t(ranges[g]), last = outputs.begin() + std::ptrdiff_t(ranges[g + 1]);
    lanes[g].judged.assign(first, last);
    const int64_t pick = std::clamp<int64_t>(options.choose(int64_t(g), lanes[g].judged), 0, int64_t(lanes[g].judged.size()) - 1);
    picked.push_back(ranges[g] + pick);
  }
  std::vector<LaneOutput> finishing;
  for (const int64_t c : picked) finishing.push_back(outputs[size_t(c)]);
  if (anyRunning(finishing)) {
    auto finishState = candidateState->select(picked);
    const mx::array pickIndex = indexArray(picked);
    pending = {mx::take(pending.tokens, pickIndex, 0), mx::take(pending.logprobs, pickIndex, 0)};
    start = std::chrono::steady_clock::now();
    steps = 0;
    const std::vector<int64_t> caps(options.caps.begin(), options.caps.begin() + std::ptrdiff_t(n));
    while (anyRunning(finishing)) {
      pending = step(*finishState, pending, finishing, caps, std::nullopt, Adapters(n, options.adapter));
      steps += 1;
    }
    work.decodeSteps += steps;
    work.decodeSeconds += secondsSince(start);
  }
  for (size_t g = 0; g < n; ++g) {
    lanes[g].pick = std::move(finishing[g]);
    work.generatedTokens += int64_t(lanes[g].pick.tokens.size());
  }
  work.batches += 1;
  return lanes;
}

}  // namespace tamsel::engine
