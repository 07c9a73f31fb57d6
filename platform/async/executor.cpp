#include "platform/async/executor.h"

#include <boost/asio/post.hpp>

#include "platform/os/thread_pool.h"

namespace tamsel::platform::async {
namespace {

class PoolExecutor final : public ExecutorImpl {
 public:
  void post(std::function<void()> work) override { boost::asio::post(sharedPool(), std::move(work)); }
  bool isCurrent() const override { return sharedPool().get_executor().running_in_this_thread(); }
};

}  // namespace

Executor Executor::pool() {
  // Never destroyed: detached tasks may still be running on the pool while the process exits.
  static const Executor* executor = new Executor(std::make_shared<PoolExecutor>());
  return *executor;
}

}  // namespace tamsel::platform::async
