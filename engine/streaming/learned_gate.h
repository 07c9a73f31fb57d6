#pragma once
// LearnedGate: the learned pulse's speak-or-wait classifier. From the last four live audio rows (zeros in
// front when fewer are live) it builds one acoustic feature per pulse; before each token it scores the
// decoder's hidden state against that feature, and a score of 0 or below means wait for more audio.
// Nothing in the system ships its weights: a caller makes one from the eight tensors of a trained gate.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "mx/mx.h"

namespace tamsel::engine {

struct LearnedGateError {
  std::string message;
  const std::string& description() const { return message; }
};

class LearnedGate {
 public:
  static constexpr int64_t width = 2048;      // audio rows and decoder hidden state
  static constexpr int64_t acousticRows = 4;  // 8,192 acoustic inputs

  // The tensors by key, weights stored output × input: "encoder_projection.0.weight" / ".bias" (8,192
  // inputs), "decoder_projection.weight" / ".bias" (2,048 inputs), "classifier.0.weight" / ".bias" (both
  // projections side by side), "classifier.2.weight" / ".bias" (one output). Refused, naming the key,
  // when one is missing or misshapen.
  static std::expected<LearnedGate, LearnedGateError> make(const std::map<std::string, mx::array>& tensors);

  // The acoustic feature [1, P] of the live audio rows [1, n, 2048] (none: no live audio).
  mx::array acoustic(const std::optional<mx::array>& liveRows) const;
  // The classifier's output for a hidden state [1, 1, 2048] and an acoustic feature: one number.
  float score(const mx::array& hidden, const mx::array& acoustic) const;

 private:
  explicit LearnedGate(std::map<std::string, mx::array> tensors) : tensors_(std::move(tensors)) {}
  const mx::array& at(const std::string& key) const { return tensors_.at(key); }

  std::map<std::string, mx::array> tensors_;  // float32
};

}  // namespace tamsel::engine
