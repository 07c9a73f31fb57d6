// The logit biases in their fixed order, with the header-open test over the decided rows' positions.
#include "engine/streaming/logit_biasing.h"

#include <algorithm>
#include <limits>

#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

constexpr int32_t kEndTokens[] = {151643, 151645};

// The token at position q, or none (before the task prefix's last token, or past what was fed).
std::optional<int32_t> tokenAt(const LogitBiasing::Rows& rows, int64_t q) {
  const int64_t committed = int64_t(rows.committed.size());
  if (q >= 0 && q < committed) return rows.committed[size_t(q)];
  if (q >= committed && q - committed < int64_t(rows.ahead.size())) return rows.ahead[size_t(q - committed)];
  if (q == -1 && !rows.taskPrefix.empty()) return rows.taskPrefix.back();
  return std::nullopt;
}

// Within 8 positions of the latest opening at or before x, with no text marker written since.
bool headerOpenAt(const LogitBiasing::Rows& rows, int64_t x) {
  const auto after = std::upper_bound(rows.headerOpenings.begin(), rows.headerOpenings.end(), x);
  if (after == rows.headerOpenings.begin()) return false;
  const int64_t o = *(after - 1);
  if (x - o > 7) return false;
  for (int64_t q = o; q < x; ++q)
    if (tokenAt(rows, q) == LogitBiasing::textMarker) return false;
  return true;
}

mx::array column(const std::vector<float>& flags, mx::Dtype dtype) {
  return mx::astype(mx::array(flags.begin(), {int32_t(flags.size()), 1}, mx::float32), dtype);
}

}  // namespace

mx::array LogitBiasing::dense(const LogitBias& bias, int64_t vocab, mx::Dtype dtype) {
  std::vector<float> values(size_t(vocab), 0.0f);
  for (const auto& [token, value] : bias) {
    TAMSEL_CHECK(token >= 0, "logit bias: a negative token id");
    if (token < vocab) values[size_t(token)] = value;
  }
  return mx::astype(mx::array(values.begin(), {int32_t(vocab)}, mx::float32), dtype);
}

void LogitBiasing::setHeaderNames(std::vector<int32_t> names) {
  headerNames_ = std::move(names);
  denseNameMask_.reset();
}

void LogitBiasing::setScriptBias(LogitBias bias) {
  scriptBias_ = std::move(bias);
  denseScriptBias_.reset();
}

void LogitBiasing::setLogitBias(LogitBias bias) {
  logitBias_ = std::move(bias);
  denseLogitBias_.reset();
}

mx::array& LogitBiasing::cached(std::optional<mx::array>& slot, int64_t vocab, mx::Dtype dtype, auto build) {
  if (!slot || slot->shape(0) != vocab) slot = build();
  if (slot->dtype() != dtype) slot = mx::astype(*slot, dtype);
  return *slot;
}

mx::array LogitBiasing::operator()(const mx::array& logits, const Rows& rows) {
  TAMSEL_CHECK(logits.ndim() >= 1 && logits.ndim() <= 3, "logit bias: logits of one, two or three axes");
  const int64_t vocab = logits.shape(-1);
  const int64_t count = int64_t(logits.size()) / std::max<int64_t>(vocab, 1);
  const mx::Dtype dtype = logits.dtype();
  mx::array x = mx::reshape(logits, {int32_t(count), int32_t(vocab)});
  // 1. A second header is banned once text exists.
  if (singleHeader && !rows.committed.empty())
    x = mx::add(x, cached(denseHeaderBan_, vocab, dtype, [&] {
      return dense({{headerOpenToken, -std::numeric_limits<float>::infinity()}}, vocab, mx::float32);
    }));
  // 2.
  if (!scriptBias_.empty())
    x = mx::add(x, cached(denseScriptBias_, vocab, dtype, [&] { return dense(scriptBias_, vocab, mx::float32); }));
  // 3–4. The name after a header opening, and the end tokens right after that name.
  if (!headerNames_.empty() && !rows.headerOpenings.empty()) {
    std::vector<float> names(static_cast<size_t>(count)), tags(static_cast<size_t>(count));
    const bool promptOpens = !rows.taskPrefix.empty() && rows.taskPrefix.back() == headerOpenToken;
    for (int64_t r = 0; r < count; ++r) {
      const int64_t p = rows.deciding + r;
      names[size_t(r)] = headerOpenAt(rows, p) && tokenAt(rows, p - 1) == headerOpenToken ? 1.0f : 0.0f;
      tags[size_t(r)] = promptOpens && p >= 1 && headerOpenAt(rows, p - 1) && headerOpenAt(rows, p) &&
                                tokenAt(rows, p - 2) == headerOpenToken
                            ? 1.0f
                            : 0.0f;
    }
    const auto anyOf = [](const std::vector<float>& f) { return std::ranges::find(f, 1.0f) != f.end(); };
    if (anyOf(names)) {
      const mx::array& mask = cached(denseNameMask_, vocab, dtype, [&] {
        std::vector<float> values(size_t(vocab), nameMaskValue);
        for (int32_t t : headerNames_)
          if (t >= 0 && t < vocab) values[size_t(t)] = 0.0f;
        return mx::array(values.begin(), {int32_t(vocab)}, mx::float32);
      });
      x = std::ranges::count(names, 1.0f) == count ? mx::add(x, mask) : mx::add(x, mx::multiply(mask, column(names, dtype)));
    }
    if (promptOpens && anyOf(tags)) {
      const mx::array& mask = cached(denseTagMask_, vocab, dtype, [&] {
        LogitBias ends;
        for (int32_t t : kEndTokens) ends[t] = nameMaskValue;
        return dense(ends, vocab, mx::float32);
      });
      x = mx::add(x, mx::multiply(mask, column(tags, dtype)));
    }
  }
  // 5.
  if (!logitBias_.empty() && (!logitBiasTokens || int64_t(rows.committed.size()) < *logitBiasTokens))
    x = mx::add(x, cached(denseLogitBias_, vocab, dtype, [&] { return dense(logitBias_, vocab, mx::float32); }));
  return mx::reshape(x, logits.shape());
}

}  // namespace tamsel::engine
