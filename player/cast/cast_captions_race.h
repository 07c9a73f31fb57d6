#pragma once
// On Linux: races two timed steps of the captions made for a UPnP renderer; the first to end decides.
// The race of the caption road's timed steps (the manifest load against its timer, the prewarm
// against its budget): two operations run as tasks of the pool; the first to end decides, the
// other is then cancelled, and the race returns only once both have ended. Cancelling the calling
// task cancels both (each then ends as it does when cancelled).
#include <memory>
#include <mutex>
#include <optional>

#include "platform/async/async.h"
#include "platform/async/cancellation.h"
#include "platform/async/continuation.h"
#include "platform/async/task.h"

namespace tamsel::player {

namespace race_detail {

template <class T>
struct Race {
  std::mutex mutex;
  std::optional<T> first;
  std::optional<platform::async::CheckedContinuation<T>> waiter;

  void finish(T value) {
    std::unique_lock lock(mutex);
    if (first) return;
    first = value;
    if (!waiter) return;
    auto resume = std::move(*waiter);
    waiter.reset();
    lock.unlock();
    resume.resume(std::move(value));
  }
};

template <class T>
platform::async::Async<void> run(std::shared_ptr<Race<T>> race, platform::async::Async<T> body) {
  T value = co_await std::move(body);
  race->finish(std::move(value));
}

template <class T>
platform::async::Async<T> awaitFirst(std::shared_ptr<Race<T>> race) {
  std::function<void(platform::async::CheckedContinuation<T>)> body = [race](platform::async::CheckedContinuation<T> continuation) {
    std::unique_lock lock(race->mutex);
    if (!race->first) {
      race->waiter = std::move(continuation);
      return;
    }
    T value = *race->first;
    lock.unlock();
    continuation.resume(std::move(value));
  };
  auto waiting = platform::async::withCheckedContinuation<T>(std::move(body));
  T value = co_await waiting;
  co_return value;
}

}  // namespace race_detail

template <class T>
platform::async::Async<T> firstToEnd(platform::async::Async<T> one, platform::async::Async<T> other) {
  namespace async = platform::async;
  auto race = std::make_shared<race_detail::Race<T>>();
  auto a = async::detached([race, body = std::make_shared<async::Async<T>>(std::move(one))] {
    return race_detail::run<T>(race, std::move(*body));
  });
  auto b = async::detached([race, body = std::make_shared<async::Async<T>>(std::move(other))] {
    return race_detail::run<T>(race, std::move(*body));
  });
  std::function<void()> onCancel = [a, b] {
    a.cancel();
    b.cancel();
  };
  auto waiting = race_detail::awaitFirst<T>(race);
  auto guarded = async::withCancellationHandler(std::move(waiting), std::move(onCancel));
  T result = co_await std::move(guarded);
  a.cancel();
  b.cancel();
  auto aEnd = a.value();
  co_await aEnd;
  auto bEnd = b.value();
  co_await bEnd;
  co_return result;
}

}  // namespace tamsel::player
