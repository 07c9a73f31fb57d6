#include "player/cast/hls_repackager.h"

#include "platform/async/continuation.h"
#include "platform/async/serial_queue.h"
#include "player/cast/repackager_worker.h"

namespace tamsel::player {

namespace async = platform::async;

namespace {

using Failure = LocalAirPlayRepackagerFailure;
using Kind = Failure::Kind;

Failure sanitized(const RepackagerError& error) { return sanitizedRepackagerError(error); }

// The value `begin` hands its continuation (an Async, so that it can carry a cancellation handler).
template <class T, class Begin>
async::Async<T> answered(Begin begin) {
  auto waiting = async::withCheckedContinuation<T>(std::move(begin));
  T value = co_await waiting;
  co_return value;
}

}  // namespace

// What the queue's work items share: the worker is touched on the queue only.
struct LocalAirPlayRepackager::Shared {
  platform::SerialQueue queue{"org.tamsel.player.airplay.repackage"};
  std::shared_ptr<RepackagerCancellation> cancellation = std::make_shared<RepackagerCancellation>();
  std::unique_ptr<RepackagerWorker> worker;
};

LocalAirPlayRepackager::LocalAirPlayRepackager(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
  const RepackagerWorker& worker = *shared_->worker;
  playlist_ = worker.playlist();
  mediaPlaylist_ = worker.mediaPlaylist();
  initializationSegment_ = worker.initializationSegment();
  extension_ = worker.segmentFileExtension();
}

LocalAirPlayRepackager::~LocalAirPlayRepackager() { stop(); }

void LocalAirPlayRepackager::stop() {
  shared_->cancellation->stop();
  shared_->queue.async([shared = shared_] { shared->worker.reset(); });
}

async::Async<std::expected<std::shared_ptr<LocalAirPlayRepackager>, Failure>> LocalAirPlayRepackager::prepare(
    std::shared_ptr<ByteSource> source, std::optional<int> audioStream) {
  using Prepared = std::expected<std::shared_ptr<LocalAirPlayRepackager>, Failure>;
  auto shared = std::make_shared<Shared>();
  auto begin = [shared, source = std::move(source), audioStream](async::CheckedContinuation<Prepared> resume) {
    shared->queue.async([shared, source, audioStream, resume]() mutable {
      if (shared->cancellation->stopped()) return resume.resume(std::unexpected(Failure::of(Kind::cancelled)));
      auto worker = RepackagerWorker::make(source, audioStream, shared->cancellation);
      if (!worker) return resume.resume(std::unexpected(sanitized(worker.error())));
      if (shared->cancellation->stopped()) return resume.resume(std::unexpected(Failure::of(Kind::cancelled)));
      shared->worker = std::move(*worker);
      resume.resume(std::shared_ptr<LocalAirPlayRepackager>(new LocalAirPlayRepackager(shared)));
    });
  };
  async::Async<Prepared> waiting = answered<Prepared>(std::move(begin));
  std::function<void()> onCancel = [cancellation = shared->cancellation] { cancellation->stop(); };
  auto guarded = async::withCancellationHandler(std::move(waiting), std::move(onCancel));
  Prepared prepared = co_await std::move(guarded);
  co_return prepared;
}

async::Async<std::expected<LocalAirPlayRepackager::Bytes, LocalAirPlayRepackager::SegmentError>>
LocalAirPlayRepackager::segment(std::int64_t index) {
  using Produced = std::expected<Bytes, Failure>;
  if (async::isCancelled()) co_return std::unexpected(async::CancellationError{});
  auto begin = [shared = shared_, index](async::CheckedContinuation<Produced> resume) {
    shared->queue.async([shared, index, resume]() mutable {
      if (shared->cancellation->stopped() || !shared->worker) {
        return resume.resume(std::unexpected(Failure::of(Kind::cancelled)));
      }
      auto bytes = shared->worker->segment(index);
      if (!bytes) return resume.resume(std::unexpected(sanitized(bytes.error())));
      resume.resume(std::move(*bytes));
    });
  };
  async::Async<Produced> waiting = answered<Produced>(std::move(begin));
  Produced produced = co_await std::move(waiting);
  if (async::isCancelled()) co_return std::unexpected(async::CancellationError{});
  if (!produced) co_return std::unexpected(produced.error());
  co_return std::move(*produced);
}

}  // namespace tamsel::player
