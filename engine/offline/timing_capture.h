#pragma once
// TimingRow and TimingCapture: the decoder hidden states a lane's pulse loop records for word timing,
// shared between the pulse loop (which records) and the lane's HeadWordTimer (which reads and prunes).
// Not safe for concurrent use: both run on the session's executor, one at a time.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "mx/mx.h"

namespace tamsel::engine {

// What one decoder input row was: an audio row (by encoder row index), a text row (by token index in the
// lane's token list) or the prompt's scaffold row, whose state stands for the row before token 0.
struct TimingRow {
  enum class Kind { audio, text, scaffold };
  Kind kind = Kind::scaffold;
  int64_t index = 0;  // 0 for scaffold

  static TimingRow audio(int64_t row) { return {Kind::audio, row}; }
  static TimingRow text(int64_t token) { return {Kind::text, token}; }
  static TimingRow scaffold() { return {Kind::scaffold, 0}; }
  bool operator==(const TimingRow&) const = default;
};

class TimingCapture {
 public:
  using State = std::vector<float>;  // one row of decoder hidden state [H], float32
  struct TextState {
    std::int32_t token;
    State state;
  };

  // Stores hidden[0, i] (hidden [1, rows, H], any float type) under rows[i]: audio rows by row index,
  // text rows with tokens[i] by token index, the scaffold in its slot; a later record replaces an earlier
  // one. Records nothing when the three counts differ or a text row has no token.
  void record(std::span<const TimingRow> rows, std::span<const std::optional<std::int32_t>> tokens,
              const mx::array& hidden);

  // Keeps the audio states from row `audioFrom` on and the text states below token `textCount`.
  void prune(int64_t audioFrom, int64_t textCount);
  // Keeps the text states from token `textBefore` on.
  void pruneTextBefore(int64_t textBefore);

  const std::map<int64_t, State>& audio() const { return audio_; }
  const std::map<int64_t, TextState>& text() const { return text_; }
  const std::optional<State>& scaffold() const { return scaffold_; }

 private:
  std::map<int64_t, State> audio_;
  std::map<int64_t, TextState> text_;
  std::optional<State> scaffold_;
};

}  // namespace tamsel::engine

template <>
struct std::hash<tamsel::engine::TimingRow> {
  size_t operator()(const tamsel::engine::TimingRow& row) const noexcept {
    return std::hash<int64_t>{}(row.index * 3 + static_cast<int64_t>(row.kind));
  }
};
