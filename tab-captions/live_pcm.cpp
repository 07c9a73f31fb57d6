#include "tab-captions/live_pcm.h"

#include <algorithm>

namespace tamsel::tab_captions {

std::int64_t LivePCM::written() const {
  std::lock_guard lock(mutex_);
  return bufferStart_ + static_cast<std::int64_t>(buffer_.size());
}

std::int64_t LivePCM::bufferStart() const {
  std::lock_guard lock(mutex_);
  return bufferStart_;
}

void LivePCM::append(const PCMFrame& frame) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    stamps_.push_back({bufferStart_ + static_cast<std::int64_t>(buffer_.size()), frame.wall});
    buffer_.insert(buffer_.end(), frame.samples.begin(), frame.samples.end());
    // Trimmed in steps of at least 4 s, so the front of the array moves rarely.
    if (static_cast<std::int64_t>(buffer_.size()) > maximumKept) {
      const auto removed = static_cast<std::int64_t>(buffer_.size()) - keptAfterTrim;
      buffer_.erase(buffer_.begin(), buffer_.begin() + removed);
      bufferStart_ += removed;
    }
    if (stamps_.size() > maximumStamps) {
      stamps_.erase(stamps_.begin(), stamps_.end() - static_cast<std::ptrdiff_t>(stampsAfterTrim));
    }
  }
  changed_.notify_all();
}

void LivePCM::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::expected<std::vector<float>, engine::CaptionError> LivePCM::samples(std::int64_t begin, std::int64_t end) const {
  std::unique_lock lock(mutex_);
  auto writtenNow = [&] { return bufferStart_ + static_cast<std::int64_t>(buffer_.size()); };
  changed_.wait(lock, [&] { return closed_ || writtenNow() >= end; });
  if (end <= begin) return std::vector<float>{};
  const std::int64_t from = std::max(begin, bufferStart_);
  const std::int64_t to = std::min(writtenNow(), end);
  // Open here means the whole range has arrived (to = end): a range wholly trimmed reads as zeros.
  if (to <= from && closed_) return std::vector<float>{};
  std::vector<float> out(static_cast<std::size_t>(to - begin), 0.0f);
  if (to > from) {
    std::copy(buffer_.begin() + (from - bufferStart_), buffer_.begin() + (to - bufferStart_),
              out.begin() + (from - begin));
  }
  return out;
}

std::optional<double> LivePCM::wall(std::int64_t sample) const {
  std::lock_guard lock(mutex_);
  if (stamps_.empty()) return std::nullopt;
  auto found = std::find_if(stamps_.rbegin(), stamps_.rend(), [&](const Stamp& s) { return s.sample <= sample; });
  const Stamp& stamp = found == stamps_.rend() ? stamps_.front() : *found;
  return stamp.wall + static_cast<double>(sample - stamp.sample) * 1000.0 / 16000.0;  // multiply, then divide
}

}  // namespace tamsel::tab_captions
