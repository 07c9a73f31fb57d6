#include "engine/captions/caption_thread.h"

#include <pthread.h>

#include <atomic>
#include <memory>

#include "platform/base/check.h"

namespace tamsel::engine {

namespace {
struct Start {
  std::string name;
  std::function<void()> body;
};

void* run(void* argument) {
  std::unique_ptr<Start> start(static_cast<Start*>(argument));
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}
}  // namespace

void startCaptionThread(const std::string& name, std::function<void()> body, std::size_t stackBytes) {
  pthread_attr_t attributes;
  TAMSEL_CHECK(pthread_attr_init(&attributes) == 0, "caption thread attributes");
  TAMSEL_CHECK(pthread_attr_setstacksize(&attributes, stackBytes) == 0, "caption thread stack size");
  TAMSEL_CHECK(pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0, "caption thread detached");
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_t thread;
  const int failed = pthread_create(&thread, &attributes, run, start.get());
  pthread_attr_destroy(&attributes);
  TAMSEL_CHECK(failed == 0, "start a caption thread");
  start.release();  // the thread owns it now
}

std::uint64_t CaptionRunOrder::ticket() {
  std::lock_guard lock(lock_);
  return next_++;
}

void CaptionRunOrder::wait(std::uint64_t ticket) {
  std::unique_lock lock(lock_);
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void CaptionRunOrder::done() {
  {
    std::lock_guard lock(lock_);
    ++serving_;
  }
  turn_.notify_all();
}

platform::async::AsyncStream<CaptionedSegment> startCaptionRun(const std::string& name, CaptionRunOrder& order,
                                                               CaptionRun run) {
  auto [stream, writer] = platform::async::AsyncStream<CaptionedSegment>::make();
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  writer.onTermination([cancelled] { cancelled->store(true); });
  const std::uint64_t ticket = order.ticket();
  startCaptionThread(name, [&order, run = std::move(run), writer = writer, cancelled, ticket] {
    order.wait(ticket);
    struct PassOn {  // the next run's turn, however this one ends
      CaptionRunOrder& order;
      ~PassOn() { order.done(); }
    } passOn{order};
    const auto failed = run([cancelled] { return cancelled->load(); },
                            [&](CaptionedSegment segment) { writer.yield(std::move(segment)); });
    if (failed)
      writer.finish(std::make_exception_ptr(*failed));
    else
      writer.finish();
  });  // `run`, and with it the engine that holds `order`, goes with the thread's body, after PassOn
  return std::move(stream);
}

}  // namespace tamsel::engine
