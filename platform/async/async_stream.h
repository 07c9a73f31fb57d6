#pragma once
// AsyncStream<T>: a sequence of values over time, with one reader. Writers (copies of one
// Continuation, on any thread) yield values; the reader awaits next() in order. Buffering is
// unbounded, or keeps only the newest values (bufferingNewest(1): a newer value replaces an
// undelivered older one). After finish() (or when the last Continuation copy is gone) the reader
// still gets every buffered value, then nullopt. When the reading task is cancelled, a pending or
// later next() gives nullopt at once and the stream ends.
//
// A writer may end the stream with an error (finish(error)): the reader gets the buffered values, then
// next() throws the error once. A writer may ask to hear when the stream ends (onTermination): once,
// on whatever thread ends it (a finish, the last writer gone, the reader gone or cancelled), so that a
// producer stops when its consumer does.
//
//   auto [events, writer] = AsyncStream<Event>::make();
//   writer.yield(event);
//   while (auto event = co_await events.next()) handle(*event);
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/async/task_core.h"

namespace tamsel::platform::async {

struct Buffering {
  std::size_t limit = 0;  // 0: unbounded
  static Buffering unbounded() { return {}; }
  static Buffering newest(std::size_t count) { return {count}; }
};

enum class YieldResult { enqueued, dropped, terminated };

template <class T>
class AsyncStream {
  struct Reader {
    Reader(detail::Frame* frame, std::coroutine_handle<> handle) : resume(frame, handle) {}
    detail::OneShotResume resume;
    std::optional<T> value;  // set before resume; none means the end
  };

  struct State {
    std::mutex mutex;
    std::deque<T> buffer;
    Buffering buffering;
    bool finished = false;
    std::exception_ptr error;          // thrown by next() after the buffered values
    std::function<void()> terminated;  // the writer's termination handler, until it runs
    std::shared_ptr<Reader> reader;    // the waiting next(), if any

    // Marks the end under the lock; returns the termination handler to run once the lock is released.
    std::function<void()> endLocked() {
      finished = true;
      return std::exchange(terminated, {});
    }

    void finish(std::exception_ptr failure = nullptr) {
      std::shared_ptr<Reader> waiting;
      std::function<void()> handler;
      {
        std::lock_guard lock(mutex);
        if (!finished && failure) error = std::move(failure);
        handler = endLocked();
        waiting = std::move(reader);
      }
      if (waiting) waiting->resume.fire();
      if (handler) handler();
    }

    // The end of the stream for the reader: nullopt, or the error the first time.
    std::optional<T> endOfStream(std::unique_lock<std::mutex>& lock) {
      if (!error) return std::nullopt;
      auto thrown = std::exchange(error, nullptr);
      lock.unlock();
      std::rethrow_exception(thrown);
    }

    // The reader stops reading: buffered values are dropped and the writer hears of it.
    void cancelLocked(std::function<void()>& handler) {
      handler = endLocked();
      buffer.clear();
      error = nullptr;
    }
  };

  // Ends the stream when the last writer copy goes.
  struct WriterToken {
    explicit WriterToken(std::shared_ptr<State> state) : state(std::move(state)) {}
    WriterToken(const WriterToken&) = delete;
    WriterToken& operator=(const WriterToken&) = delete;
    ~WriterToken() { state->finish(); }
    std::shared_ptr<State> state;
  };

 public:
  class Continuation {
   public:
    YieldResult yield(T value) const {
      std::shared_ptr<Reader> waiting;
      YieldResult result = YieldResult::enqueued;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->finished) return YieldResult::terminated;
        if (state_->reader) {
          waiting = std::move(state_->reader);
          waiting->value.emplace(std::move(value));
        } else {
          state_->buffer.push_back(std::move(value));
          if (state_->buffering.limit != 0 && state_->buffer.size() > state_->buffering.limit) {
            state_->buffer.pop_front();
            result = YieldResult::dropped;
          }
        }
      }
      if (waiting) waiting->resume.fire();
      return result;
    }
    void finish() const { state_->finish(); }
    // Ends the stream with an error the reader's next() throws once the buffered values are read.
    void finish(std::exception_ptr error) const { state_->finish(std::move(error)); }
    // Runs `handler` once when the stream ends, at once if it already has. Replaces an earlier handler.
    void onTermination(std::function<void()> handler) const {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->finished) {
          state_->terminated = std::move(handler);
          return;
        }
      }
      handler();
    }

   private:
    friend class AsyncStream;
    explicit Continuation(std::shared_ptr<WriterToken> token) : state_(token->state), token_(std::move(token)) {}
    std::shared_ptr<State> state_;
    std::shared_ptr<WriterToken> token_;
  };

  struct Pair;
  static Pair make(Buffering buffering = Buffering::unbounded());

  AsyncStream(AsyncStream&&) noexcept = default;
  AsyncStream& operator=(AsyncStream&&) noexcept = default;
  ~AsyncStream() {
    if (state_) state_->finish();  // writers see `terminated` from now on
  }

  class NextAwaiter {
   public:
    explicit NextAwaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool await_ready() {
      detail::Frame& frame = detail::requireFrame("a stream is read inside a task");
      std::function<void()> handler;
      bool ready;
      {
        std::lock_guard lock(state_->mutex);
        if (frame.task->isCancelled()) state_->cancelLocked(handler);
        ready = !state_->buffer.empty() || state_->finished;
      }
      if (handler) handler();
      return ready;
    }
    bool await_suspend(std::coroutine_handle<> handle) {
      detail::Frame* frame = detail::currentFrame();
      reader_ = std::make_shared<Reader>(frame, handle);
      // Registered before the reader is published, so that nothing can resume the frame yet; a
      // cancellation ends the stream whether or not the reader is waiting by then.
      frame->task->addCancellationHandler(
          [state = state_, reader = reader_] {
            std::function<void()> handler;
            bool waiting;
            {
              std::lock_guard lock(state->mutex);
              state->cancelLocked(handler);
              waiting = state->reader == reader;  // else not waiting (yet), or a value came first
              if (waiting) state->reader.reset();
            }
            if (waiting) reader->resume.fire();
            if (handler) handler();
          },
          &reader_->resume.cancellationId);
      {
        std::lock_guard lock(state_->mutex);
        if (state_->buffer.empty() && !state_->finished) {
          state_->reader = reader_;
          return true;  // the frame may be resumed from here on; this awaiter is not touched again
        }
      }
      // A value or the end arrived meanwhile: no wait.
      frame->task->removeCancellationHandler(reader_->resume.cancellationId);
      reader_.reset();
      return false;
    }
    std::optional<T> await_resume() {
      if (reader_) {
        reader_->resume.frame()->task->removeCancellationHandler(reader_->resume.cancellationId);
        if (reader_->value) return std::move(reader_->value);
      }
      std::unique_lock lock(state_->mutex);
      if (state_->buffer.empty()) return state_->endOfStream(lock);
      T value = std::move(state_->buffer.front());
      state_->buffer.pop_front();
      return value;
    }

   private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Reader> reader_;
  };

  // The next value, or nullopt once the stream has ended (or the reading task was cancelled).
  NextAwaiter next() { return NextAwaiter(state_); }

 private:
  explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

template <class T>
struct AsyncStream<T>::Pair {
  AsyncStream<T> stream;
  Continuation continuation;
};

template <class T>
typename AsyncStream<T>::Pair AsyncStream<T>::make(Buffering buffering) {
  auto state = std::make_shared<State>();
  state->buffering = buffering;
  return Pair{AsyncStream(state), Continuation(std::make_shared<WriterToken>(state))};
}

}  // namespace tamsel::platform::async
