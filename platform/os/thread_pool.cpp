#include "platform/os/thread_pool.h"

#include <algorithm>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

namespace tamsel::platform::async {
namespace {

struct Pool {
  boost::asio::io_context context;
  // Keeps run() going when no task is queued.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
};

}  // namespace

boost::asio::io_context& sharedPool() {
  static Pool* pool = [] {
    auto* created = new Pool;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < threads; ++i) std::thread([created] { created->context.run(); }).detach();
    return created;
  }();
  return pool->context;
}

}  // namespace tamsel::platform::async
