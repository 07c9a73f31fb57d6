#pragma once
// LogitBiasing: the biases every greedy decision of a pulse loop is taken on, added in a fixed order: a
// ban of a second language header, the script bias, the mask that confines a header's language name to
// the allowed names, the mask that keeps the end tokens out right after that name, and a free logit bias.
// The vocabulary-wide arrays are built once per setting and vocabulary size; assigning a setting drops
// its array.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/streaming/asr_language.h"
#include "mx/mx.h"

namespace tamsel::engine {

class LogitBiasing {
 public:
  static constexpr int32_t headerOpenToken = 11528;
  static constexpr int32_t textMarker = 151704;
  static constexpr float nameMaskValue = -10000.0f;

  // What the decided rows follow: row r decides committed index deciding + r; `ahead` holds tokens fed in
  // the same forward but not committed yet; position −1 holds the task prefix's last token.
  struct Rows {
    std::span<const int32_t> committed;
    int64_t deciding = 0;
    std::span<const int32_t> ahead;
    std::span<const int64_t> headerOpenings;  // ascending committed indexes where a header may open
    std::span<const int32_t> taskPrefix;
  };

  // Logits [vocab], [rows, vocab] or [1, rows, vocab] → the same shape, biased.
  mx::array operator()(const mx::array& logits, const Rows& rows);
  // `vocab` values, 0 but the bias of each listed token below vocab; a negative token stops the process.
  static mx::array dense(const LogitBias& bias, int64_t vocab, mx::Dtype dtype);

  bool singleHeader = false;               // no header opening once a token is committed
  std::optional<int64_t> logitBiasTokens;  // the logit bias applies while fewer are committed

  const std::vector<int32_t>& headerNames() const { return headerNames_; }
  void setHeaderNames(std::vector<int32_t> names);
  const LogitBias& scriptBias() const { return scriptBias_; }
  void setScriptBias(LogitBias bias);
  const LogitBias& logitBias() const { return logitBias_; }
  void setLogitBias(LogitBias bias);

 private:
  // The cached array, rebuilt when absent or of another length, in the logits' type.
  mx::array& cached(std::optional<mx::array>& slot, int64_t vocab, mx::Dtype dtype, auto build);

  std::vector<int32_t> headerNames_;
  LogitBias scriptBias_;
  LogitBias logitBias_;
  std::optional<mx::array> denseHeaderBan_, denseScriptBias_, denseNameMask_, denseTagMask_, denseLogitBias_;
};

}  // namespace tamsel::engine
