#include "engine/streaming/primer_cache.h"

#include <algorithm>

namespace tamsel::engine {

std::optional<mx::array> PrimerCache::rows(std::span<const float> audio, int64_t pool, mx::Dtype dtype) {
  const std::lock_guard hold(lock_);
  if (!rows_ || rows_->pool != pool || rows_->dtype != dtype || !std::ranges::equal(rows_->audio, audio))
    return std::nullopt;
  rowHits_ += 1;
  return rows_->rows;
}

void PrimerCache::storeRows(std::span<const float> audio, int64_t pool, mx::Dtype dtype, const mx::array& rows) {
  Rows entry{{audio.begin(), audio.end()}, pool, dtype, rows, std::nullopt};
  const std::lock_guard hold(lock_);
  rows_ = std::move(entry);
}

std::optional<mx::array> PrimerCache::prefixOf(const mx::array& rows) const {
  const std::lock_guard hold(lock_);
  if (!rows_ || rows_->rows.id() != rows.id()) return std::nullopt;
  return rows_->prefix;
}

void PrimerCache::storePrefix(const mx::array& rows, const mx::array& prefix) {
  const std::lock_guard hold(lock_);
  if (rows_ && rows_->rows.id() == rows.id()) rows_->prefix = prefix;
}

std::optional<mx::array> PrimerCache::prefix() const {
  const std::lock_guard hold(lock_);
  return rows_ ? rows_->prefix : std::nullopt;
}

std::optional<std::vector<LayerKV>> PrimerCache::scaffold(const ScaffoldKey& key) {
  const std::lock_guard hold(lock_);
  if (!scaffold_ || scaffold_->key != key) return std::nullopt;
  scaffoldHits_ += 1;
  return scaffold_->kv;
}

void PrimerCache::storeScaffold(Scaffold scaffold) {
  const std::lock_guard hold(lock_);
  scaffold_ = std::move(scaffold);
}

void PrimerCache::clear() {
  const std::lock_guard hold(lock_);
  rows_.reset();
  scaffold_.reset();
}

int64_t PrimerCache::rowHits() const {
  const std::lock_guard hold(lock_);
  return rowHits_;
}

int64_t PrimerCache::scaffoldHits() const {
  const std::lock_guard hold(lock_);
  return scaffoldHits_;
}

}  // namespace tamsel::engine
