#include "platform/async/serial_queue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "platform/os/thread_pool.h"

namespace tamsel::platform {

struct SerialQueue::Strand final : async::ExecutorImpl {
  Strand(std::string label) : label(std::move(label)), executor(boost::asio::make_strand(async::sharedPool())) {}
  void post(std::function<void()> work) override { boost::asio::post(executor, std::move(work)); }
  bool isCurrent() const override { return executor.running_in_this_thread(); }

  std::string label;
  boost::asio::strand<boost::asio::io_context::executor_type> executor;
};

SerialQueue::SerialQueue(std::string label) : strand_(std::make_shared<Strand>(std::move(label))) {}

const std::string& SerialQueue::label() const { return strand_->label; }

void SerialQueue::async(std::function<void()> task) const { strand_->post(std::move(task)); }

void SerialQueue::asyncAfter(Clock::Duration delay, std::function<void()> task, Clock& clock) const {
  clock.wakeAt(clock.now() + delay, [strand = strand_, task = std::move(task)]() mutable { strand->post(std::move(task)); });
}

async::Executor SerialQueue::executor() const { return async::Executor(strand_); }

bool SerialQueue::isCurrent() const { return strand_->isCurrent(); }

SerialQueue& SerialQueue::background() {
  static SerialQueue* queue = new SerialQueue("org.tamsel.background");  // work may still run at exit
  return *queue;
}

}  // namespace tamsel::platform
