#include "engine/offline/timing_capture.h"

#include <algorithm>

namespace tamsel::engine {

void TimingCapture::record(std::span<const TimingRow> rows, std::span<const std::optional<std::int32_t>> tokens,
                           const mx::array& hidden) {
  if (hidden.ndim() != 3 || hidden.shape(0) != 1 || rows.size() != tokens.size() ||
      static_cast<int64_t>(rows.size()) != hidden.shape(1))
    return;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].kind == TimingRow::Kind::text && !tokens[i]) return;
  const mx::array states = mx::contiguous(mx::astype(hidden, mx::float32));
  const auto width = static_cast<size_t>(hidden.shape(2));
  const float* data = states.data<float>();
  for (size_t i = 0; i < rows.size(); ++i) {
    State state(data + i * width, data + (i + 1) * width);
    switch (rows[i].kind) {
      case TimingRow::Kind::audio: audio_.insert_or_assign(rows[i].index, std::move(state)); break;
      case TimingRow::Kind::text: text_.insert_or_assign(rows[i].index, TextState{*tokens[i], std::move(state)}); break;
      case TimingRow::Kind::scaffold: scaffold_ = std::move(state); break;
    }
  }
}

void TimingCapture::prune(int64_t audioFrom, int64_t textCount) {
  audio_.erase(audio_.begin(), audio_.lower_bound(audioFrom));
  text_.erase(text_.lower_bound(textCount), text_.end());
}

void TimingCapture::pruneTextBefore(int64_t textBefore) { text_.erase(text_.begin(), text_.lower_bound(textBefore)); }

}  // namespace tamsel::engine
