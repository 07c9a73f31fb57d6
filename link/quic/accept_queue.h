#pragma once
// The node's queue of admitted incoming links: at most `capacity` ready for the application; links
// of streams that arrive while it is full wait behind them, in order, and move up as places free.
// Closing lets the links still queued out, then yields nothing.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "link/quic/link.h"

namespace tamsel::link::quic {

class AcceptQueue {
 public:
  static constexpr std::size_t capacity = 8;

  // False (and the link back to the caller) once closed.
  bool push(std::unique_ptr<Link>& link);
  // The next link, waiting for one; null once closed and empty.
  std::unique_ptr<Link> pop();
  void close();
  std::size_t ready() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Link>> ready_, waiting_;
  bool closed_ = false;
};

}  // namespace tamsel::link::quic
