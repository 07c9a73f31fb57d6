#include "engine/streaming/golden_decoder_replay.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/decoder/ring_kv_cache.h"
#include "mx/io/safetensors.h"

namespace tamsel::engine {
namespace {

RewindDecoderTraceError fail(int code, std::string message) {
  return RewindDecoderTraceError{code, std::move(message)};
}

// Clears the decoder's rewind trace however the replay ends.
struct TraceInstalled {
  Qwen3Decoder& decoder;
  TraceInstalled(Qwen3Decoder& d, std::shared_ptr<RewindDecoderTrace> trace) : decoder(d) {
    decoder.rewindTrace = std::move(trace);
  }
  ~TraceInstalled() { decoder.rewindTrace.reset(); }
};

}  // namespace

const RingLayout GoldenDecoderReplay::layout{4, 104, 6, 3, 45};

std::string GoldenDecoderReplay::floatText(float value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  std::string text(buffer, end);
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

float GoldenDecoderReplay::residual(const mx::array& a, const mx::array& b) {
  return mx::max(mx::abs(mx::subtract(mx::astype(a, mx::float32), mx::astype(b, mx::float32)))).item<float>();
}

GoldenDecoderReplay::GoldenDecoderReplay(std::shared_ptr<Qwen3Decoder> decoder,
                                         std::unordered_map<std::string, mx::array> golden, std::string fileName)
    : decoder_(std::move(decoder)), golden_(std::move(golden)), fileName_(std::move(fileName)) {}

std::expected<GoldenDecoderReplay, RewindDecoderTraceError> GoldenDecoderReplay::load(
    std::shared_ptr<Qwen3Decoder> decoder, const std::filesystem::path& file) {
  try {
    auto arrays = mx::load_safetensors(file.string(), mx::Device{mx::Device::cpu}).first;
    return GoldenDecoderReplay(std::move(decoder), std::move(arrays), file.filename().string());
  } catch (const mx::Error& error) {
    return std::unexpected(fail(0, error.what()));
  }
}

std::expected<mx::array, RewindDecoderTraceError> GoldenDecoderReplay::required(const std::string& name) const {
  const auto found = golden_.find(name);
  if (found == golden_.end()) return std::unexpected(fail(5, fileName_ + " missing " + name));
  return found->second;
}

std::expected<GoldenDecoderReplay::Outputs, RewindDecoderTraceError> GoldenDecoderReplay::run(
    const std::shared_ptr<RewindDecoderTrace>& trace) const {
  const Qwen3DecoderConfig& config = decoder_->config;
  RingKVCache ring(layout, config.nLayers, config.nKVHeads, config.headDim, 1, mx::float16);

  auto logMap = required("log_map");
  if (!logMap) return std::unexpected(logMap.error());
  const std::vector<int32_t> map = mx::astype(mx::flatten(*logMap), mx::int32).to_vector<int32_t>();

  // One forward of [1, slots, hidden] float rows at distinct live slots of the captured map; anything
  // else would stop the decoder or fail inside it.
  auto input = required("input_embeds");
  if (!input) return std::unexpected(input.error());
  auto slotArray = required("write_slots");
  if (!slotArray) return std::unexpected(slotArray.error());
  const std::vector<int64_t> slots = mx::astype(mx::flatten(*slotArray), mx::int64).to_vector<int64_t>();
  const bool shaped = mx::is_floating(input->dtype()) && input->ndim() == 3 && input->shape(0) == 1 &&
                      input->shape(1) == int64_t(slots.size()) && input->shape(2) == config.hiddenSize &&
                      !slots.empty();
  const bool live =
      std::ranges::all_of(slots, [&](int64_t s) { return s >= 0 && s < int64_t(map.size()) && map[size_t(s)] >= 0; });
  if (!shaped || !live || std::set<int64_t>(slots.begin(), slots.end()).size() != slots.size())
    return std::unexpected(fail(6, "Invalid single-lane decoder trace input/slots"));

  if (logMap->ndim() != 1 || logMap->shape(0) != layout.totalSlots())
    return std::unexpected(fail(7, "Captured ring layout differs from the app"));
  ring.logMap = map;

  for (int64_t i = 0; i < config.nLayers; ++i) {
    LayerKV& layer = ring.layers[size_t(i)];
    for (auto [stored, prefix] : {std::pair{&layer.keys, "before_keys_"}, std::pair{&layer.values, "before_values_"}}) {
      const std::string name = prefix + std::to_string(i);
      auto before = required(name);
      if (!before) return std::unexpected(before.error());
      if (before->shape() != stored->shape() || !mx::is_floating(before->dtype()))
        return std::unexpected(fail(8, "Trace replay " + name + " shape/dtype mismatch"));
      *stored = *before;
    }
  }

  Outputs expected;
  {
    TraceInstalled installed(*decoder_, trace);
    expected.emplace("expected_hidden", decoder_->forward(*input, slots, ring));
  }
  const mx::array& hidden = expected.at("expected_hidden");
  const int32_t rows = hidden.shape(1);
  const mx::array lastLogits = decoder_->lmHead(hidden[mx::colon, mx::range(rows - 1, rows)]);
  expected.emplace("expected_last_logits", lastLogits);
  expected.emplace("expected_last_argmax", mx::argmax(lastLogits, -1));
  for (int64_t i = 0; i < config.nLayers; ++i) {
    expected.emplace("after_keys_" + std::to_string(i), ring.layers[size_t(i)].keys);
    expected.emplace("after_values_" + std::to_string(i), ring.layers[size_t(i)].values);
  }

  return expected;
}

std::expected<mx::array, RewindDecoderTraceError> GoldenDecoderReplay::replay(
    const std::shared_ptr<RewindDecoderTrace>& trace) const {
  auto outputs = run(trace);
  if (!outputs) return std::unexpected(outputs.error());
  const Outputs& expected = *outputs;
  const std::string kind = trace ? "Traced" : "Baseline";
  for (const auto& [name, ours] : expected) {
    auto theirs = required(name);
    if (!theirs) return std::unexpected(theirs.error());
    if (theirs->shape() != ours.shape() || theirs->dtype() != ours.dtype())
      return std::unexpected(fail(8, "Trace replay " + name + " shape/dtype mismatch"));
    if (const float r = residual(ours, *theirs); !(r == 0.0f))
      return std::unexpected(fail(9, kind + " replay " + name + " residual " + floatText(r)));
  }
  if (trace) trace->record("last_logits", expected.at("expected_last_logits"));
  return expected.at("expected_hidden");
}

}  // namespace tamsel::engine
