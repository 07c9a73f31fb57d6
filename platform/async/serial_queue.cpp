#include "platform/async/serial_queue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "platform/os/thread_pool.h"

namespace tamsel::platform {

struct SerialQueue::Strand {
  std::string label;
  boost::asio::strand<boost::asio::io_context::executor_type> executor;
};

SerialQueue::SerialQueue(std::string label)
    : strand_(std::make_shared<Strand>(Strand{std::move(label), boost::asio::make_strand(async::sharedPool())})) {}

const std::string& SerialQueue::label() const { return strand_->label; }

void SerialQueue::async(std::function<void()> task) const { boost::asio::post(strand_->executor, std::move(task)); }

void SerialQueue::asyncAfter(Clock::Duration delay, std::function<void()> task, Clock& clock) const {
  clock.wakeAt(clock.now() + delay, [strand = strand_, task = std::move(task)]() mutable {
    boost::asio::post(strand->executor, std::move(task));
  });
}

SerialQueue& SerialQueue::background() {
  static SerialQueue queue("org.tamsel.background");
  return queue;
}

}  // namespace tamsel::platform
