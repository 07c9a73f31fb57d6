#include "player/cast/cast_captions_hls.h"

#include <vector>

#include "player/cast/cast_http_request.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using HLSFailure = AirPlayCaptionHLS::Failure;
using Diagnostics = AirPlayCaptionDiagnostics;

constexpr std::string_view playlistType = "application/vnd.apple.mpegurl";

template <class Variant>
void finishFailed(Diagnostics::Operation* operation, const Variant& error) {
  if (operation != nullptr) std::visit([&](const auto& alternative) { operation->fail(alternative); }, error);
}

// What the request handler holds for the life of the server.
struct Served {
  std::shared_ptr<Diagnostics> diagnostics;
  std::string master;
  std::string playlist;
  AirPlaySubtitleSegmentPlan plan;
  std::shared_ptr<AirPlayCaptionDemand> demand;
};

using Answer = std::expected<LocalAirPlayHTTPServer::Resource, std::string>;

Answer playlistAnswer(const Served& served, Diagnostics::Stage stage, const std::string& text) {
  if (auto operation = served.diagnostics->request(stage)) operation->finish(Diagnostics::Event::completed, Diagnostics::Reason::none);
  return LocalAirPlayHTTPServer::Resource{bytesOf(text), std::string(playlistType)};
}

async::Async<Answer> serve(std::shared_ptr<const Served> served, std::string name) {
  if (async::isCancelled()) co_return std::unexpected("cancelled");
  if (name == "index.m3u8") co_return playlistAnswer(*served, Diagnostics::Stage::masterRequest, served->master);
  if (name == "subtitles.m3u8") co_return playlistAnswer(*served, Diagnostics::Stage::playlistRequest, served->playlist);
  const auto index = served->plan.segmentIndex(name);
  if (!index) co_return std::unexpected(std::string(AirPlayCaptionHLS::description(HLSFailure::unavailableResource)));
  std::shared_ptr<Diagnostics::Operation> operation = served->diagnostics->request(Diagnostics::Stage::vttRequest, *index);
  auto asked = served->demand->webVTT(*index);
  auto guarded = async::withCancellationHandler(std::move(asked), [operation] {
    if (operation) operation->finish(Diagnostics::Event::canceled, Diagnostics::Reason::canceled);
  });
  AirPlayCaptionDemand::Result text = co_await std::move(guarded);
  if (text && async::isCancelled()) text = std::unexpected(async::CancellationError{});
  if (!text) {
    finishFailed(operation.get(), text.error());
    co_return std::unexpected(std::string("segment unavailable"));
  }
  if (operation) operation->finish(Diagnostics::Event::completed, Diagnostics::Reason::none);
  co_return LocalAirPlayHTTPServer::Resource{bytesOf(*text), "text/vtt"};
}

}  // namespace

std::expected<std::unique_ptr<AirPlayCaptionHLS>, AirPlayCaptionHLS::StartError> AirPlayCaptionHLS::start(
    StartRequest request, platform::Clock& clock) {
  auto rewritten = rewriteMaster(request.master, request.baseURL, request.language, request.displayName);
  if (!rewritten) return std::unexpected(rewritten.error());
  auto playlist = request.plan.playlist();
  if (!playlist) return std::unexpected(playlist.error());
  auto listener = request.diagnostics->operation(Diagnostics::Stage::listener);
  auto served = std::make_shared<const Served>(Served{request.diagnostics, std::move(*rewritten), std::move(*playlist),
                                                      request.plan, request.demand});
  LocalAirPlayHTTPServer::Handler handler = [served](std::string name) { return serve(served, std::move(name)); };
  auto server = request.loopbackForTesting
                    ? LocalAirPlayHTTPServer::start("127.0.0.1", true, request.requestTimeout, std::move(handler), clock)
                    : LocalAirPlayHTTPServer::start(request.requestTimeout, std::move(handler), clock);
  if (!server) {
    listener->fail(server.error());
    return std::unexpected(server.error());
  }
  listener->finish(Diagnostics::Event::completed, Diagnostics::Reason::none);
  return std::unique_ptr<AirPlayCaptionHLS>(new AirPlayCaptionHLS(std::move(*server), std::move(request.demand)));
}

AirPlayCaptionHLS::~AirPlayCaptionHLS() {
  server_->stop();
  if (!demandStopped_) async::detached([demand = demand_] { return demand->stop(); });
}

async::Async<void> AirPlayCaptionHLS::stop() {
  server_->stop();
  auto stopping = demand_->stop();
  co_await std::move(stopping);
  demandStopped_ = true;
}

}  // namespace tamsel::player
