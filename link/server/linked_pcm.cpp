#include "link/server/linked_pcm.h"

#include <algorithm>

#include "platform/base/check.h"

namespace tamsel::link {

namespace {
std::string range(int64_t lower, int64_t upper) { return std::to_string(lower) + "..<" + std::to_string(upper); }
}  // namespace

CaptionLinkError CaptionLinkError::outsideWindow(int64_t lower, int64_t upper, int64_t base, int64_t end) {
  return {Kind::outsideWindow, "the captioner read " + range(lower, upper) + " outside the streamed window " + range(base, end)};
}
CaptionLinkError CaptionLinkError::tooManySamples(int64_t count) {
  return {Kind::tooManySamples, "the client sent " + std::to_string(count) + " samples past the window"};
}
CaptionLinkError CaptionLinkError::badRequest(const std::string& text) { return {Kind::badRequest, "bad caption request: " + text}; }
CaptionLinkError CaptionLinkError::cancelled() { return {Kind::cancelled, "the caption window was cancelled"}; }

LinkedPCM::LinkedPCM(int64_t count, int64_t base, int64_t end, Consumed consumed)
    : count_(count), base_(base), end_(end), consumed_(std::move(consumed)), readThrough_(base) {
  TAMSEL_CHECK(0 <= base && base <= end, "LinkedPCM: the window must satisfy 0 <= base <= end");
  pcm_.reserve(static_cast<size_t>(end - base));
}

int64_t LinkedPCM::received() const {
  std::lock_guard lock(mutex_);
  return static_cast<int64_t>(pcm_.size());
}

int64_t LinkedPCM::readThrough() const {
  std::lock_guard lock(mutex_);
  return readThrough_;
}

std::expected<void, CaptionLinkError> LinkedPCM::append(std::span<const float> samples) {
  {
    std::lock_guard lock(mutex_);
    const int64_t total = base_ + static_cast<int64_t>(pcm_.size() + samples.size());
    if (total > end_) return std::unexpected(CaptionLinkError::tooManySamples(total - end_));
    pcm_.insert(pcm_.end(), samples.begin(), samples.end());
  }
  arrived_.notify_all();
  return {};
}

void LinkedPCM::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  arrived_.notify_all();
}

std::expected<std::vector<float>, CaptionLinkError> LinkedPCM::read(int64_t begin, int64_t end) const {
  const int64_t lower = std::clamp<int64_t>(begin, 0, count_);
  const int64_t upper = std::clamp<int64_t>(end, 0, count_);
  if (upper <= lower) return std::vector<float>{};
  if (lower < base_ || upper > end_) return std::unexpected(CaptionLinkError::outsideWindow(lower, upper, base_, end_));
  std::vector<float> copy;
  int64_t grown = 0;
  int64_t through = 0;
  {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return cancelled_ || base_ + static_cast<int64_t>(pcm_.size()) >= upper; });
    if (cancelled_) return std::unexpected(CaptionLinkError::cancelled());
    copy.assign(pcm_.begin() + (lower - base_), pcm_.begin() + (upper - base_));
    grown = upper - readThrough_;
    readThrough_ = std::max(readThrough_, upper);
    through = readThrough_;
  }
  if (grown > 0 && consumed_) consumed_(grown * 4, through);
  return copy;
}

std::expected<std::vector<float>, engine::CaptionError> LinkedPCM::samples(int64_t begin, int64_t end) const {
  auto got = read(begin, end);
  if (!got) return std::unexpected(engine::CaptionError{got.error().text});
  return std::move(*got);
}

}  // namespace tamsel::link
