#include "player/cast/local_title_cast.h"

#include <utility>

#include "player/cast/cast_http_request.h"

namespace tamsel::player {

namespace async = platform::async;
using Resource = LocalAirPlayHTTPServer::Resource;

std::string LocalVideoAirPlay::description(const Error& error) {
  return std::visit(
      [](const auto& each) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(each)>, Failure>) {
          return std::string(LocalVideoAirPlay::description(each));
        } else {
          return each.description();
        }
      },
      error);
}

void LocalVideoAirPlay::stop() {
  State taken;
  {
    std::lock_guard lock(mutex_);
    if (state_.stopped) return;
    state_.stopped = true;
    std::swap(taken.repackager, state_.repackager);
    std::swap(taken.server, state_.server);
    std::swap(taken.activity, state_.activity);
  }
  if (taken.server) taken.server->stop();
  if (taken.repackager) taken.repackager->stop();
  taken.activity.reset();
  // The server goes (waiting for its handlers, which the stopped repackager ends soon), then the
  // repackager with it.
}

std::unexpected<LocalVideoAirPlay::Error> LocalVideoAirPlay::fail(Error error) {
  stop();
  if (std::holds_alternative<async::CancellationError>(error) || async::isCancelled()) {
    return std::unexpected(Error(async::CancellationError{}));
  }
  return std::unexpected(std::move(error));
}

namespace {

async::Async<std::expected<Resource, std::string>> answer(std::shared_ptr<LocalAirPlayRepackager> repackager,
                                                         std::string name) {
  const std::string unavailable(LocalVideoAirPlay::description(LocalVideoAirPlay::Failure::unavailable));
  const std::string playlistType = "application/vnd.apple.mpegurl";
  auto text = [](const std::string& body) { return LocalAirPlayRepackager::Bytes(body.begin(), body.end()); };
  if (name == "index.m3u8") co_return Resource{text(repackager->playlist()), playlistType};
  if (name == "media.m3u8") {
    if (!repackager->mediaPlaylist()) co_return std::unexpected(unavailable);
    co_return Resource{text(*repackager->mediaPlaylist()), playlistType};
  }
  if (name == "init.mp4") {
    if (!repackager->initializationSegment()) co_return std::unexpected(unavailable);
    co_return Resource{*repackager->initializationSegment(), "video/mp4"};
  }
  const std::string extension = repackager->segmentFileExtension();
  const std::optional<std::int64_t> index = segmentIndex(name, extension);
  if (!index) co_return std::unexpected(unavailable);
  auto producing = repackager->segment(*index);
  auto produced = co_await std::move(producing);
  if (!produced) {
    co_return std::unexpected(std::visit([](const auto& error) { return error.description(); }, produced.error()));
  }
  co_return Resource{std::move(*produced), extension == "m4s" ? "video/iso.segment" : "video/mp2t"};
}

std::expected<std::unique_ptr<LocalAirPlayHTTPServer>, LocalAirPlayHTTPServer::Failure> startServer(
    bool testingLoopback, LocalAirPlayHTTPServer::Handler handler, platform::Clock& clock) {
  if (testingLoopback) {
    return LocalAirPlayHTTPServer::start("127.0.0.1", true, LocalVideoAirPlay::requestTimeout, std::move(handler), clock);
  }
  return LocalAirPlayHTTPServer::start(LocalVideoAirPlay::requestTimeout, std::move(handler), clock);
}

}  // namespace

LocalAirPlayHTTPServer::Handler LocalVideoAirPlay::routes(std::shared_ptr<LocalAirPlayRepackager> repackager) {
  LocalAirPlayHTTPServer::Handler handler = [repackager = std::move(repackager)](std::string name) {
    return answer(repackager, std::move(name));
  };
  return handler;
}

async::Async<std::expected<VideoAirPlayInput, LocalVideoAirPlay::Error>> LocalVideoAirPlay::prepare(
    std::shared_ptr<ByteSource> source, std::optional<int> audioStream, bool testingLoopback, Services services) {
  auto self = std::make_shared<LocalVideoAirPlay>(std::move(services));
  std::function<void()> onCancel = [self] { self->stop(); };
  auto steps = run(self, std::move(source), audioStream, testingLoopback);
  auto guarded = async::withCancellationHandler(std::move(steps), std::move(onCancel));
  std::expected<VideoAirPlayInput, Error> prepared = co_await std::move(guarded);
  co_return prepared;
}

async::Async<std::expected<VideoAirPlayInput, LocalVideoAirPlay::Error>> LocalVideoAirPlay::run(
    std::shared_ptr<LocalVideoAirPlay> self, std::shared_ptr<ByteSource> source, std::optional<int> audioStream,
    bool testingLoopback) {
  if (async::isCancelled()) co_return self->fail(async::CancellationError{});

  auto preparing = LocalAirPlayRepackager::prepare(std::move(source), audioStream);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return self->fail(prepared.error());
  std::shared_ptr<LocalAirPlayRepackager> repackager = std::move(*prepared);
  bool late = false;
  {
    std::lock_guard lock(self->mutex_);
    late = self->state_.stopped;
    if (!late) self->state_.repackager = repackager;
  }
  if (late) {
    repackager->stop();
    co_return self->fail(async::CancellationError{});
  }
  if (async::isCancelled()) co_return self->fail(async::CancellationError{});

  auto started = startServer(testingLoopback, routes(repackager), self->services_.clock);
  if (!started) co_return self->fail(Failure::unavailable);
  std::unique_ptr<LocalAirPlayHTTPServer> server = std::move(*started);
  const std::string url = server->url();
  {
    std::lock_guard lock(self->mutex_);
    late = self->state_.stopped;
    if (!late) {
      self->state_.server = std::move(server);
      // Never waits: logind's answer comes on its bus's thread.
      if (self->services_.idleInhibitor) self->state_.activity = self->services_.idleInhibitor->inhibit(activityReason);
    }
  }
  if (late) {
    server->stop();
    co_return self->fail(async::CancellationError{});
  }
  if (async::isCancelled()) co_return self->fail(async::CancellationError{});

  VideoAirPlayInput input;
  input.url = url;
  input.delivery = VideoAirPlayInput::Delivery::localRepackage;
  input.cleanup = [self]() -> async::Async<void> {
    self->stop();
    co_return;
  };
  co_return input;
}

}  // namespace tamsel::player
