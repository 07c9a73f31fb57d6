#include "link/quic/runtime.h"

#include <pthread.h>

#include <latch>
#include <string>
#include <system_error>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "platform/base/check.h"

namespace tamsel::link::quic {

LinkRuntime& LinkRuntime::shared() {
  // Never destroyed: detached tasks and the workers may still run while the process exits.
  static LinkRuntime* const runtime = new LinkRuntime();
  return *runtime;
}

LinkRuntime::LinkRuntime() {
  // Built means both workers run under their name.
  std::latch started(workerThreads);
  for (int i = 0; i < workerThreads; ++i) {
    try {
      std::thread([this, &started] {
        pthread_setname_np(pthread_self(), "tamsel-link");
        started.count_down();
        auto guard = boost::asio::make_work_guard(context_);
        context_.run();
      }).detach();
    } catch (const std::system_error& error) {
      TAMSEL_CHECK(false, std::string("building the link runtime failed: ") + error.what());
    }
  }
  started.wait();
}

void LinkRuntime::spawn(std::function<void()> work) { boost::asio::post(context_, std::move(work)); }

}  // namespace tamsel::link::quic
