#include "platform/http/http_tasks.h"

#include <memory>
#include <mutex>

#include "platform/async/cancellation.h"
#include "platform/async/continuation.h"

namespace tamsel::platform {

namespace {

// The transfer a task's cancellation must reach. The task may be cancelled before the transfer has
// started, or from another thread while it starts: then it is stopped as soon as it exists.
class CancellableTransfer {
 public:
  void started(HttpTransfer transfer) {
    std::lock_guard lock(mutex_);
    transfer_ = std::move(transfer);
    if (cancelled_) transfer_.cancel();
  }
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    transfer_.cancel();
  }

 private:
  std::mutex mutex_;
  HttpTransfer transfer_;
  bool cancelled_ = false;
};

// Starts a transfer through `begin(completion)` (a shared function, so that no coroutine frame owns a
// lambda of its own) and waits for its completion.
template <class Result>
using Begin = std::shared_ptr<const std::function<HttpTransfer(std::function<void(Result)>)>>;

template <class Result>
async::Async<Result> waitForCompletion(std::shared_ptr<CancellableTransfer> control, Begin<Result> begin) {
  // The body owns what it uses: once the completion has resumed the task, this frame may be gone.
  // The awaiter is a named local: g++ 12 destroyed a temporary awaiter of a co_await expression twice,
  // freeing the continuation's state while the transfer's completion still held it.
  std::function<void(async::CheckedContinuation<Result>)> body = [control, begin](async::CheckedContinuation<Result> continuation) {
    control->started((*begin)([continuation](Result result) mutable { continuation.resume(std::move(result)); }));
  };
  auto completion = async::withCheckedContinuation<Result>(std::move(body));
  Result result = co_await completion;
  co_return result;
}

template <class Result>
async::Async<Result> awaitTransfer(Begin<Result> begin) {
  auto control = std::make_shared<CancellableTransfer>();
  std::function<void()> onCancel = [control] { control->cancel(); };
  async::Async<Result> operation = waitForCompletion<Result>(control, std::move(begin));
  auto guarded = async::withCancellationHandler(std::move(operation), std::move(onCancel));
  Result result = co_await std::move(guarded);
  co_return result;
}

}  // namespace

async::Async<std::expected<HttpResponse, HttpError>> fetch(HttpClient& client, HttpRequest request) {
  using Result = std::expected<HttpResponse, HttpError>;
  auto shared = std::make_shared<HttpRequest>(std::move(request));
  Begin<Result> begin = std::make_shared<const std::function<HttpTransfer(std::function<void(Result)>)>>(
      [&client, shared](std::function<void(Result)> completion) { return client.send(*shared, std::move(completion)); });
  auto transfer = awaitTransfer<Result>(std::move(begin));
  Result result = co_await std::move(transfer);
  co_return result;
}

async::Async<std::expected<void, HttpError>> stream(HttpClient& client, HttpRequest request,
                                                     std::function<bool(const HttpResponseHead&)> head,
                                                     std::function<bool(std::span<const std::uint8_t>)> chunk) {
  using Result = std::expected<void, HttpError>;
  auto shared = std::make_shared<HttpRequest>(std::move(request));
  Begin<Result> begin = std::make_shared<const std::function<HttpTransfer(std::function<void(Result)>)>>(
      [&client, shared, head = std::move(head), chunk = std::move(chunk)](std::function<void(Result)> completion) {
        return client.start(*shared, {head, chunk, std::move(completion)});
      });
  auto transfer = awaitTransfer<Result>(std::move(begin));
  Result result = co_await std::move(transfer);
  co_return result;
}

}  // namespace tamsel::platform
