#include "platform/async/main_queue.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace tamsel::platform {

struct MainQueue::Loop {
  boost::asio::io_context context{1};
};

MainQueue::MainQueue() : loop_(std::make_unique<Loop>()) {}
MainQueue::~MainQueue() = default;

MainQueue& MainQueue::shared() {
  static MainQueue* queue = new MainQueue;  // lives to the end of the process, like its tasks
  return *queue;
}

void MainQueue::async(std::function<void()> task) { boost::asio::post(loop_->context, std::move(task)); }

void MainQueue::run() {
  auto guard = boost::asio::make_work_guard(loop_->context);
  loop_->context.restart();
  loop_->context.run();
}

void MainQueue::stop() { loop_->context.stop(); }

std::size_t MainQueue::runPending() {
  loop_->context.restart();
  return loop_->context.poll();
}

bool MainQueue::isCurrent() const { return loop_->context.get_executor().running_in_this_thread(); }

}  // namespace tamsel::platform
