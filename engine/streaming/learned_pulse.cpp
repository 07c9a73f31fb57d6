// The learned pulse: tokens emitted one by one into the committed text while the learned gate says speak.
#include <chrono>
#include <limits>

#include "engine/streaming/pulse_loop.h"
#include "engine/streaming/pulse_support.h"
#include "platform/base/check.h"
#include "platform/os/clock.h"

namespace tamsel::engine {
using pulse::now;

std::pair<PulseResult, std::string> PulseLoop::learnedPulse(const mx::array& audioHiddens, int64_t replaceRows,
                                                            bool final, Qwen3Decoder& decoder, RingKVCache& cache,
                                                            const TokenObserver& onToken) {
  TAMSEL_CHECK(!inflight_, "pulse loop: a learned pulse during a rewind pulse");
  // 1–3.
  const double start = now();
  const FusedPrefill prefilled = fusedPrefill(audioHiddens, replaceRows, decoder, cache);
  if (profile) {
    prefilled.seedHidden.eval();
    scaffoldSeconds_ += now() - start;
  }
  const double decodeStart = now();
  const RingLayout& layout = cache.layout();
  const int64_t f = prefilled.tfl, L = prefilled.liveCount, T = layout.textSlots;
  mx::array seed = prefilled.seedHidden;
  mx::array logits = decoder.lmHead(seed);
  std::optional<mx::array> acoustic;
  if (acousticGate && !final) acoustic = acousticGate->acoustic(liveAudioHiddens_);
  const auto A = outputAdapter.find("output_A"), B = outputAdapter.find("output_B");
  const bool adapted = A != outputAdapter.end() && B != outputAdapter.end();
  // 4.
  const int64_t limit = final ? T : learnedMaxBurst.value_or(commitMaxBurst);
  const int64_t budget = std::max<int64_t>(0, std::min(T - L, limit));
  // 5.
  PulseResult result;
  std::string stop = budget < 1 ? "capacity" : "native_stop";
  std::optional<std::pair<int32_t, mx::array>> held;
  int64_t emitted = 0;
  bool settling = false;  // the one step after the budget that settles a held full stop
  while (budget >= 1) {
    mx::array out = mx::astype(mx::reshape(logits, {-1}), mx::float32);
    if (adapted)
      out = mx::add(out, mx::reshape(mx::astype(mx::matmul(mx::matmul(seed, A->second), B->second), mx::float32), {-1}));
    if (final && waitTokenID >= 0 && waitTokenID < out.shape(0))
      out = mx::where(mx::equal(mx::arange(out.shape(0), mx::int32), mx::array(waitTokenID)),
                      mx::array(-std::numeric_limits<float>::infinity()), out);
    int32_t token = mx::astype(mx::argmax(out), mx::int32).item<int32_t>();
    if (acoustic && acousticGate->score(seed, *acoustic) <= 0) token = waitTokenID;
    if (held) {
      if (!final && token == eosTokenID) {
        result.tokens.pop_back();
        result.hiddens.pop_back();
        committedTokens_.pop_back();
        tokenPulseStamps_.pop_back();
        emitted -= 1;
        commit_.stats.periodStops += 1;
        stop = "period_stop";
        break;
      }
      if (onToken) onToken(held->first, held->second);
      held.reset();
    }
    if (settling) {
      stop = "capacity";
      break;
    }
    if (token == eosTokenID) {
      stop = "native_stop";
      break;
    }
    if (!final && token == waitTokenID) {
      stop = "wait";
      break;
    }
    const mx::array chose = seed;
    result.tokens.push_back(token);
    result.hiddens.push_back(chose);
    committedTokens_.push_back(token);
    tokenPulseStamps_.push_back(pulseIndex_);
    const int64_t p = f + L + emitted;
    emitted += 1;
    cache.textCount = L + emitted;
    cache.rebuildLogMap();
    seed = decoder.prefillHiddens(decoder.embed(mx::array({token}, {1, 1}, mx::int32)),
                                  {layout.textBase() + p % T}, cache);
    logits = decoder.lmHead(seed);
    if (stopPeriodControl && !final && commitVocab.isPeriodOnly(token))
      held.emplace(token, chose);
    else if (onToken)
      onToken(token, chose);
    if (emitted >= budget) {
      if (!held) {
        stop = "capacity";
        break;
      }
      settling = true;
    }
  }
  // 6–8.
  seed.eval();
  cache.textCount = L + emitted;
  cache.rebuildLogMap();
  if (stop == "capacity" && emitted == budget && cache.textCount < T) stop = "burst_limit";
  if (profile) decodeSeconds_ += now() - decodeStart;
  pulseSeconds_.push_back(now() - start);
  commit_.stats.pulseShapes.push_back({prefilled.queryLen, emitted});
  lastGen_ = emitted;
  result.pulseIndex = pulseIndex_;
  result.audioRowsTotal = totalAudioRows_;
  result.keptTokens = L;
  result.generatedTokens = emitted;
  result.textFirstLive = f;
  pulseIndex_ += 1;
  return {std::move(result), stop};
}

}  // namespace tamsel::engine
