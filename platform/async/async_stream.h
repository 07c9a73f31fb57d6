#pragma once
// AsyncStream<T>: a sequence of values over time, with one reader. Writers (copies of one
// Continuation, on any thread) yield values; the reader awaits next() in order. Buffering is
// unbounded, or keeps only the newest values (bufferingNewest(1): a newer value replaces an
// undelivered older one). After finish() (or when the last Continuation copy is gone) the reader
// still gets every buffered value, then nullopt. When the reading task is cancelled, a pending or
// later next() gives nullopt at once and the stream ends.
//
//   auto [events, writer] = AsyncStream<Event>::make();
//   writer.yield(event);
//   while (auto event = co_await events.next()) handle(*event);
#include <coroutine>
#include <cstddef>
#include <deque>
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
    std::shared_ptr<Reader> reader;  // the waiting next(), if any

    void finish() {
      std::shared_ptr<Reader> waiting;
      {
        std::lock_guard lock(mutex);
        finished = true;
        waiting = std::move(reader);
      }
      if (waiting) waiting->resume.fire();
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
      std::lock_guard lock(state_->mutex);
      if (frame.task->isCancelled()) {
        state_->finished = true;
        state_->buffer.clear();
      }
      return !state_->buffer.empty() || state_->finished;
    }
    bool await_suspend(std::coroutine_handle<> handle) {
      detail::Frame* frame = detail::currentFrame();
      reader_ = std::make_shared<Reader>(frame, handle);
      // Registered before the reader is published, so that nothing can resume the frame yet; a
      // cancellation ends the stream whether or not the reader is waiting by then.
      frame->task->addCancellationHandler(
          [state = state_, reader = reader_] {
            {
              std::lock_guard lock(state->mutex);
              state->finished = true;
              state->buffer.clear();
              if (state->reader != reader) return;  // not waiting (yet), or a value came first
              state->reader.reset();
            }
            reader->resume.fire();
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
        return std::move(reader_->value);
      }
      std::lock_guard lock(state_->mutex);
      if (state_->buffer.empty()) return std::nullopt;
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
