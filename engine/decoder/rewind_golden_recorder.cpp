#include "engine/decoder/rewind_golden_recorder.h"

#include <cstdio>
#include <system_error>
#include <unordered_map>

#include "mx/io/safetensors.h"
#include "platform/base/check.h"
#include "platform/base/private_files.h"

namespace tamsel::engine {
namespace {

mx::array int32s(const std::vector<int64_t>& values) {
  const std::vector<int32_t> narrow(values.begin(), values.end());
  return mx::array(narrow.begin(), {int32_t(narrow.size())}, mx::int32);
}

void addLayers(RewindGoldenRecorder::Arrays& arrays, const RingKVCache& cache, const std::string& when) {
  for (size_t i = 0; i < cache.layers.size(); ++i) {
    arrays.insert_or_assign(when + "_keys_" + std::to_string(i), cache.layers[i].keys);
    arrays.insert_or_assign(when + "_values_" + std::to_string(i), cache.layers[i].values);
  }
}

}  // namespace

std::string RewindGoldenRecorder::numberedName(const std::string& prefix, int64_t n) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04lld", static_cast<long long>(n));
  return prefix + digits;
}

std::expected<std::shared_ptr<RewindGoldenRecorder>, RewindGoldenError> RewindGoldenRecorder::make(
    std::filesystem::path directory) {
  if (auto made = platform::makePrivateFolder(directory, platform::ExistingFolder::keep); !made)
    return std::unexpected(RewindGoldenError{made.error().description()});
  return std::shared_ptr<RewindGoldenRecorder>(new RewindGoldenRecorder(std::move(directory)));
}

std::expected<void, RewindGoldenError> RewindGoldenRecorder::check() const {
  if (error) return std::unexpected(*error);
  return {};
}

void RewindGoldenRecorder::save(const Arrays& arrays, const std::string& name,
                                std::map<std::string, std::string> metadata) {
  if (error) return;
  metadata.insert_or_assign("phase", phase);
  metadata.insert_or_assign("append_index", std::to_string(appendIndex));
  try {
    mx::save_safetensors((directory / (name + ".safetensors")).string(), {arrays.begin(), arrays.end()},
                         {metadata.begin(), metadata.end()}, platform::Placement::exclusive);
  } catch (const mx::Error& failure) {
    error = RewindGoldenError{failure.what()};
  }
}

std::optional<RewindGoldenRecorder::Arrays> RewindGoldenRecorder::beginDecoder(const mx::array& input,
                                                                               const std::vector<int64_t>& slots,
                                                                               const RingKVCache& cache) {
  // A capture of one lane out of several would be a partial state.
  TAMSEL_CHECK(cache.batch() == 1 && input.ndim() >= 1 && input.shape(0) == 1,
               "golden recorder: a decoder forward of more than one sequence");
  decoderCalls += 1;
  if (error || slots.empty()) return std::nullopt;
  const RingLayout& l = cache.layout();
  const int64_t s = slots.front();
  const char* region = s < l.audioBase()        ? "prefix"
                       : s < l.bridgeBase()     ? "audio"
                       : s < l.taskPrefixBase() ? "bridge"
                       : s < l.textBase()       ? "task"
                       : slots.size() == 1      ? "text-one"
                                                : "text-many";
  const char* ring = cache.audioWriteIndex() > l.audioSlots ? "wrapped" : "initial";
  const std::string situation = phase + "-" + ring + "-" + region;
  if (!selected.insert(situation).second) return std::nullopt;
  pendingName = numberedName("decoder-", decoderCalls) + "-" + situation;

  Arrays before{{"input_embeds", input},
                {"write_slots", int32s(slots)},
                {"log_map", mx::array(cache.logMap.begin(), {int32_t(cache.logMap.size())}, mx::int32)},
                {"live_slots", cache.liveSlotIndices()},
                {"causal_mask", cache.buildCausalMask(slots)},
                {"cursors", int32s({cache.audioWriteIndex(), cache.audioCount(), cache.textFirstLive,
                                    cache.textCount})}};
  addLayers(before, cache, "before");
  return before;
}

void RewindGoldenRecorder::endDecoder(Arrays before, const mx::array& hidden, const mx::array& logits,
                                      const RingKVCache& cache) {
  before.insert_or_assign("expected_hidden", hidden);
  before.insert_or_assign("expected_last_logits", logits);
  before.insert_or_assign("expected_last_argmax", mx::argmax(logits, -1));
  addLayers(before, cache, "after");
  save(before, pendingName);
  decoderCaptures += 1;
}

void RewindGoldenRecorder::recordPulse(const GoldenPulse& pulse, std::span<const int32_t> tokens) {
  save({{"tokens", mx::array(tokens.begin(), {int32_t(tokens.size())}, mx::int32)},
        {"pulse", int32s({pulse.pulseIndex, pulse.audioRowsTotal, pulse.rewindDepth, pulse.keptTokens,
                          pulse.generatedTokens, pulse.textFirstLive})}},
       numberedName("pulse-", pulse.pulseIndex));
}

void RewindGoldenRecorder::recordFinalAudio(std::span<const float> pcm, std::span<const float> mel, int64_t nMels) {
  TAMSEL_CHECK(nMels > 0, "golden recorder: final audio without mel bins");
  const int32_t frames = int32_t(int64_t(mel.size()) / nMels);
  save({{"scheduled_pcm", mx::array(pcm.begin(), {int32_t(pcm.size())}, mx::float32)},
        {"expected_raw_log_mel", mx::array(mel.begin(), {frames, int32_t(nMels)}, mx::float32)}},
       "frontend");
}

}  // namespace tamsel::engine
