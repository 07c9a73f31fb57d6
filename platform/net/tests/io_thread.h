#pragma once
// Test support: the caller's io_context, run by one thread of the test until the fixture ends (or stop()), and
// a way to wait for what its handlers hand over.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace tamsel::platform::net::testing {

class IoThread {
 public:
  IoThread() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~IoThread() { stop(); }
  // Ends the thread: no handler runs after this returns, so what the handlers use (a fixture's clock,
  // its log) may go even while the io_context itself, and what is still posted to it, lives on.
  void stop() {
    if (!thread_.joinable()) return;
    work_.reset();
    io_.stop();
    thread_.join();
  }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// A job that holds the io thread until released: what is posted meanwhile waits behind it, in
// order. Posted at once; awaitHeld() waits until the thread is inside it.
class IoHold {
 public:
  explicit IoHold(boost::asio::io_context& io) {
    auto entered = entered_;
    boost::asio::post(io, [entered, release = release_.get_future().share()] {
      entered->set_value();
      release.wait();
    });
  }
  ~IoHold() { release(); }
  IoHold(const IoHold&) = delete;
  IoHold& operator=(const IoHold&) = delete;
  void awaitHeld() { entered_->get_future().wait(); }
  void release() {
    if (std::exchange(released_, true)) return;
    release_.set_value();
  }

 private:
  std::shared_ptr<std::promise<void>> entered_ = std::make_shared<std::promise<void>>();
  std::promise<void> release_;
  bool released_ = false;
};

// The value a handler sets, or none when it has not come within a generous bound (a hung peer fails
// the test instead of hanging the run).
template <class T>
std::optional<T> awaitValue(std::future<T>& future) {
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace tamsel::platform::net::testing
