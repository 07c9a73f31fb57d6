#include "link/quic/accept_queue.h"

#include "link/quic/log_forwarding.h"

namespace tamsel::link::quic {

bool AcceptQueue::push(std::unique_ptr<Link>& link) {
  std::lock_guard lock(lock_);
  if (closed_) return false;
  (ready_.size() < capacity ? ready_ : waiting_).push_back(std::move(link));
  changed_.notify_one();
  return true;
}

std::unique_ptr<Link> AcceptQueue::pop() {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [&] { return !ready_.empty() || closed_; });
  if (ready_.empty()) return nullptr;
  auto link = std::move(ready_.front());
  ready_.pop_front();
  if (!waiting_.empty()) {
    ready_.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  return link;
}

void AcceptQueue::close() {
  std::deque<std::unique_ptr<Link>> unserved;
  {
    std::lock_guard lock(lock_);
    closed_ = true;
    unserved.swap(waiting_);
  }
  changed_.notify_all();
  for (std::size_t i = 0; i < unserved.size(); ++i) emitLog(LogLevel::debug, logTarget, "node dropped while accepting");
}

std::size_t AcceptQueue::ready() const {
  std::lock_guard lock(lock_);
  return ready_.size();
}

}  // namespace tamsel::link::quic
