#include "player/cast/cast_captions_rendition.h"

#include <cmath>
#include <optional>
#include <type_traits>

#include "platform/async/sleep.h"
#include "player/cast/cast_captions_composition.h"
#include "player/cast/cast_captions_race.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Captions = AirPlayGeneratedCaptions;
using CaptionsFailure = Captions::Failure;
using Diagnostics = AirPlayCaptionDiagnostics;
using Stage = Diagnostics::Stage;
using DiagnosticsEvent = Diagnostics::Event;
using Reason = Diagnostics::Reason;
using Prepared = std::expected<std::shared_ptr<Captions>, Captions::Error>;
using Warm = std::expected<void, AirPlayCaptionDemand::Error>;

constexpr double segmentSeconds = 6;
constexpr double laneTolerance = 1.0;
constexpr AirPlayCaptionDemand::Limits demandLimits{16, 64, 4096, 16777216};

// What any error of the road amounts to: its diagnostics reason, and whether it is the caller's
// cancellation or one of the rendition's own failures (kept as it is); anything else is
// `unavailable` to the caller.
struct Failed {
  Reason reason = Reason::unavailable;
  bool cancelled = false;
  std::optional<CaptionsFailure> failure;

  Captions::Error error() const {
    if (cancelled) return async::CancellationError{};
    return failure.value_or(CaptionsFailure::unavailable);
  }
  void finish(Diagnostics::Operation* operation) const {
    if (operation != nullptr) operation->finish(cancelled ? DiagnosticsEvent::canceled : DiagnosticsEvent::failed, reason);
  }
};

template <class>
constexpr bool isVariant = false;
template <class... Ts>
constexpr bool isVariant<std::variant<Ts...>> = true;

template <class E>
Failed failedFrom(const E& error) {
  if constexpr (std::is_same_v<E, async::CancellationError>) {
    return {Reason::canceled, true, std::nullopt};
  } else if constexpr (std::is_same_v<E, CaptionsFailure>) {
    return {Diagnostics::reason(error), false, error};
  } else if constexpr (isVariant<E>) {
    return std::visit([](const auto& alternative) { return failedFrom(alternative); }, error);
  } else {
    return {Diagnostics::reason(error), false, std::nullopt};
  }
}
const Failed cancelled{Reason::canceled, true, std::nullopt};
const Failed unavailable{Reason::unavailable, false, CaptionsFailure::unavailable};

// The cues of one interval: the lanes one after the other, then their composition.
async::Async<std::expected<std::vector<AirPlaySubtitleCue>, Failed>> intervalCues(std::vector<Captions::Lane> lanes,
                                                                                    Captions::Interval interval) {
  std::vector<AirPlaySubtitleCue> found[2];
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    if (async::isCancelled()) co_return std::unexpected(cancelled);
    if (interval.lower >= lanes[i].duration) continue;
    auto generating = lanes[i].generate(interval);
    auto cues = co_await std::move(generating);
    if (!cues) co_return std::unexpected(failedFrom(cues.error()));
    found[i] = std::move(*cues);
  }
  if (async::isCancelled()) co_return std::unexpected(cancelled);
  auto composed = composeAirPlayCaptions(found[0], found[1], interval);
  if (!composed) co_return std::unexpected(failedFrom(composed.error()));
  co_return std::move(*composed);
}

async::Async<AirPlayCaptionDemand::Cues> generateInterval(std::vector<Captions::Lane> lanes,
                                                          std::shared_ptr<Diagnostics> diagnostics,
                                                          std::function<void()> onFailure, double segmentDuration,
                                                          Captions::Interval interval) {
  const auto operation = diagnostics->generation(static_cast<std::int64_t>(interval.lower / segmentDuration));
  auto working = intervalCues(std::move(lanes), interval);
  auto cues = co_await std::move(working);
  if (!cues) {
    cues.error().finish(operation.get());
    // A cancelled generation's value is not read (the demand stopped or dropped it).
    if (!cues.error().cancelled && onFailure) onFailure();
    co_return std::unexpected(CaptionsFailure::unavailable);
  }
  if (operation) operation->finish(DiagnosticsEvent::completed, Reason::none, static_cast<std::int64_t>(cues->size()));
  co_return std::move(*cues);
}

async::Async<Warm> warm(std::shared_ptr<AirPlayCaptionDemand> demand, std::int64_t start,
                        std::shared_ptr<Diagnostics> diagnostics) {
  std::vector<std::int64_t> indices{0};
  if (start != 0) indices.push_back(start);
  for (const std::int64_t index : indices) {
    const auto operation = diagnostics->operation(index == 0 ? Stage::prewarmZero : Stage::prewarmSelected, index);
    auto asking = demand->webVTT(index);
    const auto segment = co_await std::move(asking);
    if (!segment) {
      failedFrom(segment.error()).finish(operation.get());
      co_return std::unexpected(segment.error());
    }
    operation->finish(DiagnosticsEvent::completed, Reason::none);
  }
  co_return Warm{};
}

async::Async<Warm> budget(platform::Clock::Duration timeout, platform::Clock& clock) {
  auto sleeping = async::sleep(timeout, clock);
  const auto slept = co_await sleeping;
  if (!slept) co_return std::unexpected(async::CancellationError{});
  co_return std::unexpected(CaptionsFailure::timedOut);
}

// What a preparation has started, for its failure path.
struct Started {
  std::shared_ptr<AirPlayCaptionDemand> demand;
  std::optional<Captions::Transport> transport;
  std::unique_ptr<Diagnostics::Operation> open;  // the stage under way
};

async::Async<std::expected<Captions::Parts, Failed>> attempt(Captions::Request& request, Captions::Dependencies& dependencies,
                                                             std::shared_ptr<Diagnostics> diagnostics,
                                                             platform::Clock& clock, Started& started) {
  if (async::isCancelled()) co_return std::unexpected(cancelled);
  const std::chrono::duration<double> budgetSeconds = request.prewarmTimeout;
  if (request.delivery != VideoAirPlayInput::Delivery::serverStreaming || request.lanes.empty() ||
      request.lanes.size() > 2 || !std::isfinite(request.at) || request.at < 0 || budgetSeconds.count() <= 0 ||
      budgetSeconds.count() > 120) {
    co_return std::unexpected(unavailable);
  }

  started.open = diagnostics->operation(Stage::manifest);
  auto loading = dependencies.loadSource(request.url);
  auto source = co_await std::move(loading);
  if (!source) co_return std::unexpected(failedFrom(source.error()));
  started.open->finish(DiagnosticsEvent::completed, Reason::none);
  if (async::isCancelled()) co_return std::unexpected(cancelled);

  started.open = diagnostics->operation(Stage::zeroAnchor);
  if (auto anchored = dependencies.validateAnchor(source->initialization, source->firstSegment); !anchored) {
    co_return std::unexpected(failedFrom(anchored.error()));
  }
  started.open->finish(DiagnosticsEvent::completed, Reason::none);
  started.open.reset();

  const auto plan = AirPlaySubtitleSegmentPlan::make(source->duration, segmentSeconds);
  if (!plan) co_return std::unexpected(failedFrom(plan.error()));
  for (const auto& lane : request.lanes) {
    if (!std::isfinite(lane.duration) || lane.duration <= 0 || std::abs(lane.duration - source->duration) > laneTolerance) {
      co_return std::unexpected(unavailable);
    }
  }
  auto demand = AirPlayCaptionDemand::make(
      *plan, demandLimits,
      [lanes = request.lanes, diagnostics, onFailure = request.onFailure, seconds = plan->segmentDuration()](Captions::Interval interval) {
        return generateInterval(lanes, diagnostics, onFailure, seconds, interval);
      });
  if (!demand) co_return std::unexpected(failedFrom(demand.error()));
  started.demand = *demand;

  const double last = std::nextafter(plan->duration(), 0.0);
  const auto start = std::min(plan->segmentCount() - 1,
                              static_cast<std::int64_t>(std::min(request.at, last) / plan->segmentDuration()));
  auto warming = warm(started.demand, start, diagnostics);
  auto timing = budget(request.prewarmTimeout, clock);
  auto first = firstToEnd<Warm>(std::move(warming), std::move(timing));
  const auto warmed = co_await std::move(first);
  if (!warmed) co_return std::unexpected(failedFrom(warmed.error()));
  if (async::isCancelled()) co_return std::unexpected(cancelled);

  auto transport = dependencies.startTransport(*source, started.demand);
  if (!transport) co_return std::unexpected(failedFrom(transport.error()));
  started.transport = *transport;
  if (async::isCancelled()) co_return std::unexpected(cancelled);
  co_return Captions::Parts{*transport, started.demand, request.lanes};
}

async::Async<std::expected<Captions::Source, AirPlayCaptionManifest::Error>> loadOrigin(std::string url, platform::Clock& clock) {
  auto loading = AirPlayCaptionManifest::load(std::move(url), 20, clock);
  auto snapshot = co_await std::move(loading);
  if (!snapshot) co_return std::unexpected(snapshot.error());
  co_return Captions::Source{std::move(snapshot->master), std::move(snapshot->sourceURL), std::move(snapshot->initialization),
                             std::move(snapshot->firstSegment), snapshot->duration};
}

async::Async<void> stopTransport(std::shared_ptr<AirPlayCaptionHLS> transport) {
  auto stopping = transport->stop();
  co_await std::move(stopping);
}

async::Async<Captions::Lane::Cues> engineCues(std::shared_ptr<AirPlayCaptionEngine> engine, Captions::Interval interval) {
  auto asking = engine->cues(interval);
  auto cues = co_await std::move(asking);
  if (cues) co_return std::move(*cues);
  if (std::holds_alternative<async::CancellationError>(cues.error())) co_return std::unexpected(async::CancellationError{});
  const bool limit = std::get<AirPlayCaptionEngine::Failure>(cues.error()) == AirPlayCaptionEngine::Failure::resourceLimit;
  co_return std::unexpected(limit ? CaptionsFailure::resourceLimit : CaptionsFailure::unavailable);
}

async::Async<void> stopParts(Captions::Parts parts) {
  auto demand = parts.demand->stop();
  co_await std::move(demand);
  auto transport = parts.transport.stop();
  co_await std::move(transport);
  for (const auto& lane : parts.lanes) {
    auto stopping = lane.stop();
    co_await std::move(stopping);
  }
}

}  // namespace

async::Async<Prepared> AirPlayGeneratedCaptions::prepare(Request request, Dependencies dependencies,
                                                         std::shared_ptr<AirPlayCaptionDiagnostics> diagnostics,
                                                         platform::Clock& clock) {
  const auto preparing = diagnostics->operation(Stage::prepare);
  Started started;
  auto trying = attempt(request, dependencies, diagnostics, clock, started);
  auto parts = co_await std::move(trying);
  if (parts) {
    preparing->finish(DiagnosticsEvent::completed, Reason::none);
    const std::string url = parts->transport.url;
    co_return std::shared_ptr<Captions>(new Captions(url, std::make_shared<Shutdown>(std::move(*parts))));
  }
  const Failed failed = parts.error();
  failed.finish(started.open.get());
  failed.finish(preparing.get());
  if (started.demand) {
    auto stopping = started.demand->stop();
    co_await std::move(stopping);
  }
  if (started.transport) {
    auto stopping = started.transport->stop();
    co_await std::move(stopping);
  }
  for (const auto& lane : request.lanes) {
    auto stopping = lane.stop();
    co_await std::move(stopping);
  }
  co_return std::unexpected(failed.error());
}

AirPlayGeneratedCaptions::Dependencies AirPlayGeneratedCaptions::productionDependencies(platform::Clock& clock,
                                                                                         bool loopbackForTesting) {
  return {
      .loadSource = [&clock](std::string url) { return loadOrigin(std::move(url), clock); },
      .validateAnchor =
          [](std::span<const std::uint8_t> initialization, std::span<const std::uint8_t> segment)
          -> std::expected<void, AirPlayCaptionZeroAnchor::Failure> {
        const auto evidence = AirPlayCaptionZeroAnchor::validate(initialization, segment);
        if (!evidence) return std::unexpected(evidence.error());
        return {};
      },
      .startTransport = [&clock, loopbackForTesting](const Source& source, std::shared_ptr<AirPlayCaptionDemand> demand)
          -> std::expected<Transport, AirPlayCaptionHLS::StartError> {
        auto started = AirPlayCaptionHLS::start({.master = source.master,
                                                 .baseURL = source.sourceURL,
                                                 .language = "und",
                                                 .displayName = "Tamsel Captions",
                                                 .demand = demand,
                                                 .plan = demand->plan(),
                                                 .requestTimeout = 120,
                                                 .loopbackForTesting = loopbackForTesting,
                                                 .diagnostics = std::make_shared<AirPlayCaptionDiagnostics>(clock)},
                                                clock);
        if (!started) return std::unexpected(started.error());
        std::shared_ptr<AirPlayCaptionHLS> transport = std::move(*started);
        return Transport{transport->url(), [transport] { return stopTransport(transport); }};
      },
  };
}

AirPlayGeneratedCaptions::Lane AirPlayGeneratedCaptions::lane(std::shared_ptr<AirPlayCaptionEngine> engine) {
  return {engine->duration(), [engine](Interval interval) { return engineCues(engine, interval); },
          [engine] { return engine->stop(); }};
}

async::Async<Prepared> AirPlayGeneratedCaptions::prepare(const VideoAirPlayInput& input,
                                                         std::vector<std::shared_ptr<AirPlayCaptionEngine>> engines, double at,
                                                         std::function<void()> onFailure, platform::Clock& clock,
                                                         bool loopbackForTesting) {
  Request request{.delivery = input.delivery, .url = input.url, .lanes = {}, .at = at, .onFailure = std::move(onFailure)};
  for (auto& engine : engines) request.lanes.push_back(lane(std::move(engine)));
  return prepare(std::move(request), productionDependencies(clock, loopbackForTesting),
                 std::make_shared<AirPlayCaptionDiagnostics>(clock), clock);
}

AirPlayGeneratedCaptions::~AirPlayGeneratedCaptions() {
  async::detached([shutdown = shutdown_] { return shutdown->stop(); });
}

async::Async<void> AirPlayGeneratedCaptions::stop() {
  auto stopping = shutdown_->stop();
  co_await std::move(stopping);
}

async::Async<void> AirPlayGeneratedCaptions::Shutdown::stop() {
  const auto self = shared_from_this();
  auto hop = actor_.enter();
  co_await hop;
  if (!task_) task_ = async::detached([parts = parts_] { return stopParts(parts); });
  const auto task = *task_;
  auto ending = task.value();
  co_await ending;
}

}  // namespace tamsel::player
