#include "player/client/server_watch.h"

#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"
#include "platform/os/logger.h"
#include "player/client/jellyfin_coding.h"
#include "player/client/server_metrics.h"

namespace tamsel::player {

namespace async = platform::async;

struct ServerWatch::Shared {
  Shared(JellyfinClient client, platform::Clock& clock, PlaceLookup placeOf)
      : client(std::move(client)), clock(clock), placeOf(std::move(placeOf)) {}
  JellyfinClient client;
  platform::Clock& clock;
  PlaceLookup placeOf;
  const platform::Logger log{"org.tamsel.player", "server-watch"};
  mutable std::mutex mutex;
  State state;  // guarded by mutex
  std::optional<async::Task<void>> task;  // guarded by mutex
  std::vector<async::Task<void>> stopped;  // guarded by mutex: cancelled loops that may still be ending
};

std::string userFacingText(const JellyfinFailure& failure) {
  if (const auto* transport = std::get_if<platform::HttpError>(&failure.value)) return transport->userText();
  if (const auto* error = std::get_if<JellyfinError>(&failure.value)) {
    if (const auto* status = std::get_if<JellyfinError::Status>(&error->value))
      return "The server answered with an error (HTTP " + std::to_string(status->code) +
             "). Check that it is running, or try again later.";
    return "The address did not answer as a web server. Check the server's address and port.";
  }
  return "The server's answer could not be read. Check that the address is a media server's.";
}

std::optional<double> ServerWatch::State::lastPing() const {
  if (pings.empty()) return std::nullopt;
  return pings.back();
}

ServerWatch::ServerWatch(JellyfinClient client, platform::Clock& clock, PlaceLookup placeOf)
    : shared_(std::make_shared<Shared>(std::move(client), clock, std::move(placeOf))) {
  shared_->state.server = shared_->client.server();
}

ServerWatch::~ServerWatch() {
  stop();
  std::vector<async::Task<void>> ending;
  {
    std::lock_guard lock(shared_->mutex);
    ending.swap(shared_->stopped);
  }
  // A cancelled loop ends at once (its sleep and transfer stop): waiting for it keeps the clock and
  // the place lookup, which the owner may release next, out of a loop that still runs.
  for (const auto& task : ending) task.wait();
}

void ServerWatch::start() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->task) return;
  shared_->task = async::spawn(async::Executor::pool(), loop(shared_));
}

void ServerWatch::stop() {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->task) return;
  shared_->task->cancel();
  std::erase_if(shared_->stopped, [](const async::Task<void>& task) { return task.isFinished(); });
  shared_->stopped.push_back(std::move(*shared_->task));
  shared_->task.reset();
}

ServerWatch::State ServerWatch::current() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

async::Async<void> ServerWatch::loop(std::shared_ptr<Shared> shared) {
  // The transfers' own time-outs run on the monotonic clock; `clock` spaces and times the pings.
  MeasuredSession session(platform::Clock::monotonic(), /*keepFirst=*/false, shared->client.session().caFile);
  const JellyfinClient client = session.client(shared->client);
  bool needsInfo = false;
  {
    std::lock_guard lock(shared->mutex);
    needsInfo = !shared->state.info;
  }
  if (needsInfo) {
    std::optional<std::string> failure;
    auto body = co_await client.raw("GET", "/System/Info/Public");
    if (!body) {
      failure = userFacingText(body.error());
    } else if (auto info = JellyfinCoding::decode<JellyfinServerInfo>(std::span<const std::uint8_t>(*body))) {
      std::lock_guard lock(shared->mutex);
      shared->state.info = std::move(*info);
    } else {
      failure = userFacingText(JellyfinFailure{std::move(info.error())});
    }
    if (failure) {
      {
        std::lock_guard lock(shared->mutex);
        shared->state.infoError = failure;
      }
      shared->log.error("public info: " + *failure);
    }
  }
  while (!async::isCancelled()) {
    const auto start = shared->clock.now();
    std::optional<double> roundTrip;
    if (co_await client.ping()) roundTrip = std::chrono::duration<double, std::milli>(shared->clock.now() - start).count();
    const auto metrics = session.latest();
    std::optional<GeoDatabase::Place> newPlace;
    if (metrics && metrics->remoteAddress) {
      bool changed = false;
      {
        std::lock_guard lock(shared->mutex);
        changed = shared->state.remoteAddress != metrics->remoteAddress;
      }
      if (changed) newPlace = shared->placeOf(*metrics->remoteAddress);
    }
    {
      std::lock_guard lock(shared->mutex);
      State& state = shared->state;
      state.pings.push_back(roundTrip);
      if (state.pings.size() > kept) state.pings.erase(state.pings.begin(), state.pings.end() - kept);
      if (metrics) {
        if (metrics->remoteAddress && state.remoteAddress != metrics->remoteAddress) {
          state.remoteAddress = metrics->remoteAddress;
          state.place = newPlace;
        }
        state.remotePort = metrics->remotePort ? std::optional<std::int64_t>(*metrics->remotePort) : std::nullopt;
        state.networkProtocol = networkProtocolName(*metrics);
        state.tls = tlsLabel(metrics->tlsVersion);
      }
    }
    (void)co_await async::sleep(interval, shared->clock);  // cut short by cancellation: the loop ends
  }
}

}  // namespace tamsel::player
