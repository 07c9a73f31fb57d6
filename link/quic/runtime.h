#pragma once
// The link library's one runtime for the whole process: an io_context on two threads named
// "tamsel-link" that drive its sockets, QUIC timers and background tasks. Built on first use and kept
// until the process ends.
#include <functional>

#include <boost/asio/io_context.hpp>

namespace tamsel::link::quic {

class LinkRuntime {
 public:
  static constexpr int workerThreads = 2;

  // The runtime, built by the first caller (later and concurrent callers get the same one).
  static LinkRuntime& shared();

  boost::asio::io_context& context() { return context_; }
  // A detached task on the workers.
  void spawn(std::function<void()> work);

 private:
  LinkRuntime();
  boost::asio::io_context context_;
};

}  // namespace tamsel::link::quic
