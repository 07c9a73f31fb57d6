// Primer prefixes: a primer's rows ahead of the live audio, the history rows of its audio (pooled) with
// the primer cache, a left context folded into a primer, and the lanes' scaffold reuse.
#include <algorithm>

#include "engine/audio/mel_frontend.h"
#include "engine/diagnostics/numerics_dump.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/trimmed_text.h"
#include "platform/base/check.h"

namespace tamsel::engine {
std::string_view InferenceService::PrimerReuse::description() const {
  if (rows) return scaffold ? "history rows and prefix K/V cached" : "history rows cached, prefix K/V computed at the first pulse";
  return scaffold ? "history rows computed, prefix K/V cached" : "history rows and prefix K/V computed";
}

mx::array InferenceService::meanPool(const mx::array& rows, int64_t k) {
  TAMSEL_CHECK(k >= 1 && rows.ndim() == 3, "meanPool: rows [b, n, d] and a group of at least one row");
  if (k == 1) return rows;
  const int32_t b = rows.shape(0), n = rows.shape(1), d = rows.shape(2);
  const int32_t whole = n / int32_t(k), rest = n - whole * int32_t(k);
  std::vector<mx::array> means;
  if (whole > 0)
    means.push_back(mx::mean(mx::reshape(mx::slice(rows, {0, 0, 0}, {b, whole * int32_t(k), d}), {b, whole, int32_t(k), d}), 2));
  if (rest > 0) means.push_back(mx::mean(mx::slice(rows, {0, n - rest, 0}, {b, n, d}), 1, /*keepdims=*/true));
  if (means.empty()) return rows;
  return means.size() == 1 ? means.front() : mx::concatenate(means, 1);
}

mx::array InferenceService::historyAudioRows(std::span<const float> audio, int64_t pool) const {
  const MelFrontend mel(MelConfig{16000, 400, 160, 128});
  const mx::array encoded = (*encoder)(mx::astype(mel.computeMel(audio, /*dropTrailingFrame=*/true), encoderDType));
  mx::array rows = mx::astype(meanPool(encoded, std::max<int64_t>(pool, 1)), mx::float32);
  rows.eval();
  return rows;
}

mx::array InferenceService::cachedHistoryAudioRows(std::span<const float> audio, int64_t pool) {
  if (!primerCacheEnabled_) return historyAudioRows(audio, pool);
  if (auto cached = primerCache_.rows(audio, pool, encoderDType)) {
    lastPrimerReuse.rows = true;
    return *cached;
  }
  lastPrimerReuse.rows = false;
  mx::array rows = historyAudioRows(audio, pool);
  primerCache_.storeRows(audio, pool, encoderDType, rows);
  return rows;
}

void InferenceService::setPrimerCacheEnabled(bool on) {
  primerCacheEnabled_ = on;
  if (!on) primerCache_.clear();
}

std::expected<LivePrimer, SessionCreationError> InferenceService::withLeftContext(const std::optional<LivePrimer>& primer,
                                                                                const LeftContext& left) {
  const std::string leftText(trimmedText(left.text));
  if (!primer) return LivePrimer{LivePrimer::HistoryRows{leftText, left.rows}};
  if (const auto* history = std::get_if<LivePrimer::History>(&primer->value)) {
    std::vector<float> rows;
    if (!history->audio.empty()) rows = cachedHistoryAudioRows(history->audio, history->pool).to_vector<float>();
    rows.insert(rows.end(), left.rows.begin(), left.rows.end());
    return LivePrimer{LivePrimer::HistoryRows{std::string(trimmedText(history->text)) + " " + leftText, std::move(rows)}};
  }
  if (const auto* history = std::get_if<LivePrimer::HistoryRows>(&primer->value)) {
    std::vector<float> rows = history->rows;
    rows.insert(rows.end(), left.rows.begin(), left.rows.end());
    return LivePrimer{LivePrimer::HistoryRows{std::string(trimmedText(history->text)) + " " + leftText, std::move(rows)}};
  }
  return refuseSetup("a left context joins only a history primer, a history-rows primer or none");
}

std::expected<std::optional<mx::array>, SessionCreationError> InferenceService::primerPrefix(
    const std::optional<LivePrimer>& primer, std::span<const int32_t> taskPrefixIDs, bool splitTurns) {
  using Rows = std::optional<mx::array>;
  if (!primer) return Rows{};
  if (const auto turns = primer->turns(); !turns.empty()) {
    auto rows = turnPrefix(turns, taskPrefixIDs);
    if (!rows) return std::unexpected(rows.error());
    return Rows{std::move(*rows)};
  }
  if (const auto* vocabulary = std::get_if<LivePrimer::Vocabulary>(&primer->value); vocabulary && !vocabulary->words.empty()) {
    std::vector<std::vector<int32_t>> words;
    for (const auto& word : vocabulary->words) {
      auto ids = encodeText(trimmedText(word));
      if (!ids) return std::unexpected(ids.error());
      words.push_back(std::move(*ids));
    }
    mx::array rows = embed(vocabularyHistoryIDs(words));
    rows.eval();
    return Rows{rows};
  }
  if (const auto* history = std::get_if<LivePrimer::History>(&primer->value); history && !history->audio.empty()) {
    if (splitTurns) {
      auto prefix = historyTurnPrefix(historyAudioRows(history->audio, history->pool), history->text);
      if (!prefix) return std::unexpected(prefix.error());
      return Rows{std::move(*prefix)};
    }
    if (!primerCacheEnabled_) return Rows{historyPrefix(historyAudioRows(history->audio, history->pool))};
    // The cached road: a repeated history gives the very same prefix object, which the scaffold entry
    // is keyed on.
    std::optional<mx::array> rows = primerCache_.rows(history->audio, history->pool, encoderDType);
    const bool hit = rows.has_value();
    if (!rows) {
      rows = historyAudioRows(history->audio, history->pool);
      primerCache_.storeRows(history->audio, history->pool, encoderDType, *rows);
    }
    lastPrimerReuse.rows = hit;
    if (auto prefix = primerCache_.prefixOf(*rows)) return Rows{std::move(*prefix)};
    mx::array prefix = historyPrefix(*rows);
    prefix.eval();
    primerCache_.storePrefix(*rows, prefix);
    return Rows{prefix};
  }
  if (const auto* history = std::get_if<LivePrimer::HistoryRows>(&primer->value); history && !history->rows.empty()) {
    const int64_t hidden = decoder->config.hiddenSize;
    if (int64_t(history->rows.size()) % hidden != 0)
      return refuseSetup("history rows of " + std::to_string(history->rows.size()) + " values are not rows of width " +
                         std::to_string(hidden));
    const mx::array rows(history->rows.begin(), {1, int32_t(int64_t(history->rows.size()) / hidden), int32_t(hidden)},
                         mx::float32);
    return Rows{historyPrefix(rows)};
  }
  // Speech primers are fed as audio.
  return Rows{};
}

void InferenceService::reuseScaffold(DecoderLane& lane, const std::optional<mx::array>& prefix,
                                     const std::shared_ptr<const DecoderAdapter>& adapter) {
  if (!primerCacheEnabled_ || !prefix) return;
  const auto cachedPrefix = primerCache_.prefix();
  if (!cachedPrefix || cachedPrefix->id() != prefix->id()) return;
  // Diagnostics that record forwards need the scaffold's own.
  if (decoder->goldenRecorder || NumericsDump::enabled()) return;
  const RingLayout& layout = lane.cache->layout();
  PrimerCache::ScaffoldKey key{prefix->id(),
                               lane.bridgeIDs,
                               lane.taskPrefixIDs,
                               {layout.prefixSlots, layout.audioSlots, layout.bridgeSlots, layout.taskPrefixSlots,
                                layout.textSlots},
                               lane.cache->dtype(),
                               adapter ? std::optional(reinterpret_cast<std::uintptr_t>(adapter.get())) : std::nullopt};
  if (auto kv = primerCache_.scaffold(key)) {
    lane.adoptScaffold(*kv);
    lastPrimerReuse.scaffold = true;
    return;
  }
  lane.onScaffold = [cache = &primerCache_, key = std::move(key), prefix = *prefix,
                     adapter](const std::vector<LayerKV>& layers) {
    cache->storeScaffold({key, prefix, adapter, layers});
  };
}

std::expected<void, InferenceError> InferenceService::prepareScaffold(const platform::Uuid& id) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::unexpected(InferenceError::sessionNotFound(id));
  StreamingSession& session = *found->second->session;
  for (const auto& lane : session.lanes) lane->ensureScaffold(*decoder);
  std::vector<mx::array> written;
  for (const auto& lane : session.lanes)
    for (const auto& layer : lane->cache->layers) {
      written.push_back(layer.keys);
      written.push_back(layer.values);
    }
  mx::eval(written);
  return {};
}

}  // namespace tamsel::engine
