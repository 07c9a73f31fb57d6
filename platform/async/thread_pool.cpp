#include "platform/async/thread_pool.h"

#include <algorithm>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

namespace tamsel::platform::async {

boost::asio::io_context& sharedPool() {
  static boost::asio::io_context* pool = [] {
    auto* context = new boost::asio::io_context;
    // Keeps run() going when no task is queued.
    new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(context->get_executor());
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < threads; ++i) std::thread([context] { context->run(); }).detach();
    return context;
  }();
  return *pool;
}

}  // namespace tamsel::platform::async
