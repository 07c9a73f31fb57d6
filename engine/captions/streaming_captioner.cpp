#include "engine/captions/streaming_captioner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/captions/caption_thread.h"
#include "engine/captions/streaming_steps.h"
#include "engine/timing/elapsed_seconds.h"

namespace tamsel::engine {

namespace {

using Steady = std::chrono::steady_clock;
using platform::printfText;

// A pulse length that advances: non-finite takes the default, anything shorter than 0.1 s is 0.1 s.
double advancing(double seconds, double fallback) { return std::isfinite(seconds) ? std::max(seconds, 0.1) : fallback; }

StreamingCaptionerConfig mended(StreamingCaptionerConfig config) {
  const StreamingCaptionerConfig defaults;
  config.pulseSeconds = advancing(config.pulseSeconds, defaults.pulseSeconds);
  config.firstPulseSeconds = advancing(config.firstPulseSeconds, defaults.firstPulseSeconds);
  return config;
}

template <class E>
CaptionError captionError(const E& error) {
  if constexpr (requires { error.description(); })
    return CaptionError{std::string(error.description())};
  else
    return CaptionError{description(error)};
}

}  // namespace

StreamingCaptioner::StreamingCaptioner(Passkey, InferenceService& service, std::vector<RoutedAdapter> adapters,
                                       StreamingCaptionerConfig config, std::shared_ptr<StreamingDrafter> drafter,
                                       ModelGate& gate)
    : service_(service),
      adapters_(std::move(adapters)),
      config_(mended(std::move(config))),
      drafter_(std::move(drafter)),
      gate_(gate) {}

StreamingCaptioner::~StreamingCaptioner() { reset(); }

std::shared_ptr<StreamingCaptioner> StreamingCaptioner::make(InferenceService& service,
                                                             std::vector<RoutedAdapter> adapters,
                                                             StreamingCaptionerConfig config,
                                                             std::shared_ptr<StreamingDrafter> drafter,
                                                             ModelGate& gate) {
  return std::make_shared<StreamingCaptioner>(Passkey{}, service, std::move(adapters), std::move(config),
                                              std::move(drafter), gate);
}

std::expected<std::shared_ptr<StreamingCaptioner>, StreamingCaptionerError> StreamingCaptioner::player(
    InferenceService& service, std::optional<CaptionLanguage> sourceLanguage, std::vector<CaptionLanguage> targets,
    std::vector<RoutedAdapter> adapters, std::optional<std::string> pack, std::shared_ptr<StreamingDrafter> drafter,
    const Configure& configure, ModelGate& gate) {
  if (!service.timingHead) return std::unexpected(StreamingCaptionerError::noTimingHead());
  if (targets.size() > 1) return std::unexpected(StreamingCaptionerError::oneTarget(std::ssize(targets)));
  StreamingCaptionerConfig config;
  config.sourceLanguage = std::move(sourceLanguage);
  if (!targets.empty()) config.target = targets.front();
  config.pack = std::move(pack);
  if (configure) configure(config);
  std::shared_ptr<StreamingDrafter> chosen;
  if (config.brannet) chosen = drafter ? std::move(drafter) : service.streamingDrafter;
  return make(service, std::move(adapters), std::move(config), std::move(chosen), gate);
}

int64_t StreamingCaptioner::readThrough(int64_t count, int64_t to) {
  return std::min(count, to + samplesOf(config_.rightSeconds));
}

CaptionWindowReport StreamingCaptioner::report() {
  std::lock_guard lock(lock_);
  CaptionWindowReport report;
  report.gateWaitSeconds = window_.gateWait;
  report.batches = window_.pulses;
  report.segments = window_.segments;
  report.speechSeconds = window_.fedSeconds;
  report.wallSeconds = window_.wall;
  report.wordTiming = "timing head (streaming lanes, file mode)";
  if (config_.target) report.translation = routeCounts_;
  report.pack = config_.pack;
  return report;
}

std::vector<StreamingLagSample> StreamingCaptioner::lag() const {
  std::lock_guard lock(lock_);
  return lag_;
}

WindowStats StreamingCaptioner::window() const {
  std::lock_guard lock(lock_);
  return window_;
}

std::optional<platform::Uuid> StreamingCaptioner::sessionID() const {
  std::lock_guard lock(lock_);
  if (!live_) return std::nullopt;
  return live_->id;
}

void StreamingCaptioner::reset() {
  platform::Uuid id;
  bool here;
  {
    std::lock_guard lock(lock_);
    if (!live_) return;
    id = live_->id;
    live_.reset();
    here = modelThread_ == std::this_thread::get_id();
    if (!here && modelThread_ != std::thread::id{}) {
      pendingDrops_.push_back(id);  // our run is in the model with it: the run drops it after its step
      return;
    }
  }
  // The service is driven by one holder of the model at a time.
  if (here)
    service_.sessions().erase(id);
  else
    gate_.background([&] { service_.sessions().erase(id); });
}

std::shared_ptr<StreamingLive> StreamingCaptioner::current() const {
  std::lock_guard lock(lock_);
  return live_;
}

void StreamingCaptioner::log(const std::string& line) const {
  if (streamingLog) streamingLog("STREAMING-CAPTIONS: " + line);
}

void StreamingCaptioner::work(const std::string& line) const {
  if (workLog) workLog(line);
}

std::optional<std::string> StreamingCaptioner::detectedName(const StreamingLive& live) const {
  auto snapshot = service_.snapshot(live.id, 0);
  return snapshot ? StreamingSteps::captionName(snapshot->detectedLanguage) : std::nullopt;
}

void StreamingCaptioner::prepare(const platform::Uuid& session, int64_t lane) {
  const auto decoder = service_.decoderLane(session, lane);
  if (!decoder) return;
  decoder->pulseGate = [](bool final) { return final; };  // decoding happens in the explicit pulses
  decoder->pulseLoop.rewindUnfrozen = true;
  decoder->pulseLoop.maxTokensPerPulse = config_.maxTokensPerPulse;
  service_.setHoldFirstEstimate(session, lane, config_.holdFirstEstimate);
}

platform::async::AsyncStream<CaptionedSegment> StreamingCaptioner::captions(std::shared_ptr<const PCMSource> source,
                                                                            int64_t from, std::optional<int64_t> to) {
  return startCaptionRun("StreamingCaptioner", runOrder_,
                         [self = shared_from_this(), source = std::move(source), from, to](const Cancelled& cancelled,
                                                                                           const Deliver& yield) {
                           return self->run(*source, from, to.value_or(source->count()), cancelled, yield);
                         });
}

StreamingCaptioner::Failure StreamingCaptioner::run(const PCMSource& source, int64_t from, int64_t to,
                                                    const Cancelled& cancelled, const Deliver& yield) {
  const auto started = Steady::now();
  {
    std::lock_guard lock(lock_);
    window_ = {};
  }
  // A model step: a reset() from another thread meanwhile leaves the session to be dropped after it.
  auto gated = [&](auto body) {
    double waited = 0;
    auto result = gate_.background(waited, [&] {
      {
        std::lock_guard lock(lock_);
        modelThread_ = std::this_thread::get_id();
      }
      auto stepped = body();
      std::vector<platform::Uuid> drops;
      {
        std::lock_guard lock(lock_);
        modelThread_ = {};
        drops.swap(pendingDrops_);
      }
      for (const platform::Uuid& id : drops) service_.sessions().erase(id);
      return stepped;
    });
    std::lock_guard lock(lock_);
    window_.gateWait += waited;
    return result;
  };
  Failure failure = gated([&] { return session(from, source); });
  const bool setUp = !failure;
  if (setUp) {
    const int64_t end = std::min(source.count(), to);
    while (true) {
      const auto live = current();
      if (!live || live->committed >= end || cancelled()) break;
      Fed fed;
      fed.target = std::min(live->pulses > 0
                                ? live->committed + samplesOf(config_.pulseSeconds)
                                : std::max(live->committed, live->emitSample) + samplesOf(config_.firstPulseSeconds),
                            end);
      fed.feedEnd = std::min(fed.target + samplesOf(config_.rightSeconds), source.count());
      if (live->fed < fed.feedEnd) {
        auto samples = source.samples(live->fed, fed.feedEnd);
        if (!samples) {
          failure = samples.error();
          break;
        }
        fed.samples = std::move(*samples);
      }
      const int64_t count = source.count();
      fed.final = fed.feedEnd >= count && fed.target >= count;
      auto segments = gated([&] { return pulse(*live, fed, cancelled); });
      if (!segments) {
        failure = segments.error();
        break;
      }
      if (!*segments || cancelled()) break;  // a cancelled pulse's segments are dropped
      {
        std::lock_guard lock(lock_);
        window_.fedSeconds += static_cast<double>(fed.samples.size()) / 16000.0;
        window_.pulses += 1;
      }
      for (CaptionedSegment& segment : **segments) {
        if (workLog) {
          std::string line = printfText("SEGMENT [%.2f\u2013%.2f] %s: %s", segment.source.start(), segment.source.end(),
                                        segment.source.language ? segment.source.language->name.c_str() : "-",
                                        segment.source.text.c_str());
          for (const CaptionTrack& track : segment.translations) {
            line += " | " + track.language.name + ": ";
            for (size_t i = 0; i < track.cues.size(); ++i) line += (i ? " " : "") + track.cues[i].text();
          }
          workLog(line);
        }
        yield(std::move(segment));
      }
      if (fed.final) {
        reset();
        break;
      }
      if (current() != live) break;  // reset meanwhile
      if (live->implausible) {
        const int64_t at = live->committed, index = live->index;
        reset();
        failure = gated([&] { return session(at, source); });
        if (failure) break;
        if (const auto fresh = current()) fresh->index = index;
        work(printfText("STREAM restarted at %.2f s with no text after an implausible segment",
                        static_cast<double>(at) / 16000.0));
      }
    }
    if (cancelled()) {
      reset();
      work("STREAM window cancelled: session dropped");
    }
  }
  std::string summary;
  {
    std::lock_guard lock(lock_);
    window_.wall = secondsSince(started);
    summary = window_.summary();
  }
  work(summary);
  return failure;
}

StreamingCaptioner::Failure StreamingCaptioner::session(int64_t start, const PCMSource& source) {
  {
    std::lock_guard lock(lock_);
    if (live_ && std::abs(live_->committed - start) <= 160) return std::nullopt;
  }
  reset();
  if (drafter_) drafter_->reset();
  if (!service_.timingHead) return CaptionError{StreamingCaptionerError::noTimingHead().description()};
  int64_t audioStart = std::max<int64_t>(0, start - samplesOf(config_.warmupSeconds));
  if (audioStart < start && !source.samples(audioStart, audioStart + 1)) audioStart = start;  // no warm-up left
  std::optional<ASRLanguage> language;
  if (config_.sourceLanguage) language = ASRLanguage::fromName(config_.sourceLanguage->name);
  InferenceService::PrimedSessionOptions options;
  options.encoderPolicy = config_.encoderPolicy;
  options.decodePolicy = config_.decodePolicy;
  options.decodePolicy->freezeSeconds.reset();
  options.language = language;
  options.sourceStart = audioStart;
  options.audioSlots = static_cast<int64_t>(std::trunc(config_.audioSeconds * 13));
  options.historySeconds = config_.historySeconds;
  auto id = service_.createPrimedSession(options);
  if (!id) return captionError(id.error());
  service_.setLaneBatchRowLimit(*id, config_.laneBatchRowLimit);
  auto live = std::make_shared<StreamingLive>(*id, audioStart, start);
  prepare(*id, 0);
  {
    std::lock_guard lock(lock_);
    live_ = live;
  }
  if (config_.sourceLanguage)
    if (auto failed = openTranslation(*live, *config_.sourceLanguage)) return failed;
  log(printfText("session at %.1f s (audio from %.1f s), source %s, target %s", static_cast<double>(start) / 16000.0,
                 static_cast<double>(audioStart) / 16000.0,
                 config_.sourceLanguage ? config_.sourceLanguage->name.c_str() : "detected",
                 config_.target ? config_.target->name.c_str() : "none"));
  return std::nullopt;
}

std::expected<std::optional<std::vector<CaptionedSegment>>, CaptionError> StreamingCaptioner::pulse(
    StreamingLive& live, const Fed& fed, const Cancelled& cancelled) {
  if (cancelled()) return std::nullopt;
  int64_t prefillRows, decodeTokens, decodeForwards;
  {
    std::lock_guard lock(lock_);
    prefillRows = window_.prefillRows;
    decodeTokens = window_.decodeTokens;
    decodeForwards = window_.decodeForwards;
  }
  struct Lane {
    int64_t index;
    std::shared_ptr<DecoderLane> decoder;
    int64_t verified;
  };
  std::vector<Lane> lanes;
  for (const int64_t index : {int64_t{0}, live.translation ? live.translation->lane : int64_t{-1}}) {
    if (index < 0) continue;
    if (auto decoder = service_.decoderLane(live.id, index)) {
      decoder->pulseLoop.abandoned = cancelled;
      lanes.push_back({index, decoder, decoder->pulseLoop.verifiedTokens()});
    }
  }
  const int64_t unbelievable =
      !lanes.empty() && lanes.front().index == 0 ? lanes.front().decoder->pulseLoop.unbelievableStops : 0;

  const auto appending = Steady::now();
  if (!fed.samples.empty()) {
    auto appended = service_.append(live.id, fed.samples, 16000);
    if (!appended) return std::unexpected(captionError(appended.error()));
    live.fed = fed.feedEnd;
  }
  const double appendTime = secondsSince(appending);
  const auto drafting = Steady::now();
  const auto step = draft(live, fed.samples);
  const double draftTime = secondsSince(drafting);
  const auto decoding = Steady::now();

  const std::vector<int64_t> pulsing =
      fed.final ? std::vector<int64_t>{} : StreamingSteps::cadence(live, config_, step, fed.target);
  const bool pulsesSource = std::find(pulsing.begin(), pulsing.end(), 0) != pulsing.end();
  const std::optional<int64_t> translationLane =
      live.translation ? std::optional<int64_t>(live.translation->lane) : std::nullopt;
  const bool pulsesTranslation =
      translationLane && std::find(pulsing.begin(), pulsing.end(), *translationLane) != pulsing.end();
  const bool lagging = static_cast<double>(fed.target - live.sourceLine) > (config_.pulseSeconds + 0.5) * 16000.0;
  if (lagging && pulsesSource) {
    std::lock_guard lock(lock_);
    window_.laggingPulses += 1;
  }
  const double targetSeconds = static_cast<double>(fed.target) / 16000.0;
  if (config_.stopAtLine) {
    service_.setStopLine(live.id, 0, fed.final || lagging ? std::nullopt : std::optional<double>(targetSeconds));
    if (translationLane)
      service_.setStopLine(
          live.id, *translationLane,
          config_.stopTranslationAtLine && !fed.final ? std::optional<double>(targetSeconds) : std::nullopt);
  }
  auto pulseLanes = [&](std::vector<int64_t> which) -> Failure {
    if (auto pulsed = service_.pulse(live.id, std::move(which)); !pulsed) return captionError(pulsed.error());
    return std::nullopt;
  };
  if (fed.final) {
    if (translationLane)
      if (auto decoder = service_.decoderLane(live.id, *translationLane))
        decoder->pulseLoop.runawayTokensPerSecond.reset();
    if (auto finished = service_.finish(live.id); !finished) return std::unexpected(captionError(finished.error()));
  } else {
    budgetGuesses(live, pulsing);
    if (pulsesSource && pulsesTranslation && docking(live)) {
      // A docking lane reads lane 0's fresh text: lane 0 first, then the dock, then the translation.
      if (auto failed = pulseLanes({0})) return std::unexpected(*failed);
      if (auto failed = dockTranslation(live)) return std::unexpected(*failed);
      if (auto failed = pulseLanes({*translationLane})) return std::unexpected(*failed);
    } else {
      if (pulsesTranslation)
        if (auto failed = dockTranslation(live)) return std::unexpected(*failed);
      if (!pulsing.empty())
        if (auto failed = pulseLanes(pulsing)) return std::unexpected(*failed);
    }
  }
  if (pulsesSource || fed.final) {
    auto snapshot = service_.snapshot(live.id, 0);
    if (!snapshot) return std::unexpected(captionError(snapshot.error()));
    const auto timed = std::find_if(snapshot->words.rbegin(), snapshot->words.rend(),
                                    [](const LiveWord& word) { return word.end.has_value(); });
    live.sourceLine = timed != snapshot->words.rend()
                          ? std::min(static_cast<int64_t>(std::trunc(*timed->end * 16000.0)), fed.target)
                          : std::min(live.sourceLine, fed.target);
  }
  live.sentenceEnded = false;
  const double decodeTime = secondsSince(decoding);
  {
    std::lock_guard lock(lock_);
    window_.appendSeconds += appendTime;
    window_.draftSeconds += draftTime;
    window_.pulseSeconds += decodeTime;
    if (!lanes.empty() && lanes.front().index == 0)
      window_.unbelievableStops += lanes.front().decoder->pulseLoop.unbelievableStops - unbelievable;
    for (size_t position = 0; position < lanes.size(); ++position) {
      const PulseLoop& loop = lanes[position].decoder->pulseLoop;
      const size_t slot = std::min<size_t>(position, 1);
      if (loop.pulsesEnded() == live.pulsesSeen[slot]) continue;
      live.pulsesSeen[slot] = loop.pulsesEnded();
      const PulseLoop::PulseWork& w = loop.lastPulseWork();
      window_.prefillRows += w.prefillRows;
      window_.prefillForwards += w.prefillForwards;
      window_.decodeForwards += w.decodeForwards;
      window_.decodeTokens += w.decodeTokens;
      window_.draftsProposed += w.draftsProposed;
      window_.draftsAccepted += w.draftsAccepted;
      window_.rewoundTokens += w.rewoundTokens;
      window_.keptTokens += w.keptTokens;
      window_.lanePulses[slot] += 1;
      window_.laneTokens[slot] += w.decodeTokens;
      window_.laneForwards[slot] += w.decodeForwards;
      window_.laneRewound[slot] += w.rewoundTokens;
      window_.laneKept[slot] += w.keptTokens;
      window_.verifiedTokens += loop.verifiedTokens() - lanes[position].verified;
    }
  }
  live.pulses += 1;

  const auto collecting = Steady::now();
  std::set<int64_t> ran;
  if (fed.final) {
    ran.insert(0);
    if (translationLane) ran.insert(*translationLane);
  } else {
    ran.insert(pulsing.begin(), pulsing.end());
  }
  const double line = fed.final ? std::numeric_limits<double>::infinity() : targetSeconds;
  if (auto failed = commit(live, line, ran)) return std::unexpected(*failed);
  live.committed = fed.target;
  auto segments = collect(live, fed.final);
  if (!segments) return std::unexpected(segments.error());
  if (auto failed = followLanguage(live)) return std::unexpected(*failed);
  const double collectTime = secondsSince(collecting);
  int64_t rows, tokens, forwards;
  {
    std::lock_guard lock(lock_);
    window_.collectSeconds += collectTime;
    rows = window_.prefillRows - prefillRows;
    tokens = window_.decodeTokens - decodeTokens;
    forwards = window_.decodeForwards - decodeForwards;
  }
  if (workLog) {
    std::string names;
    for (const int64_t lane : ran) names += (names.empty() ? "" : ",") + std::to_string(lane);
    using L = long long;
    work(
        printfText("PULSE %lld to %.2f s, lanes %s: encoder %.2f s, drafter %.2f s, decoder %.2f s (%lld prefill rows, "
                   "%lld tokens in %lld forwards), commit %.2f s, %lld segments",
                   L(live.pulses), targetSeconds, names.c_str(), appendTime, draftTime, decodeTime, L(rows), L(tokens),
                   L(forwards), collectTime, L(segments->size())));
  }
  return std::optional(std::move(*segments));
}

// ---- the shelf ----

std::string StreamingCaptionerShelf::key(const InferenceService& service,
                                         const std::optional<CaptionLanguage>& sourceLanguage,
                                         const std::vector<CaptionLanguage>& targets,
                                         const std::optional<std::string>& pack, const std::string& settingsKey) {
  std::string names;
  for (const CaptionLanguage& target : targets) names += (names.empty() ? "" : ",") + target.name;
  return std::to_string(reinterpret_cast<uintptr_t>(&service)) + " " +
         (sourceLanguage ? sourceLanguage->name : "detect") + " \u2192 " + names + " " + pack.value_or("-") + " " +
         settingsKey;
}

std::expected<std::shared_ptr<StreamingCaptioner>, StreamingCaptionerError> StreamingCaptionerShelf::captioner(
    InferenceService& service, std::optional<CaptionLanguage> sourceLanguage, std::vector<CaptionLanguage> targets,
    std::vector<RoutedAdapter> adapters, std::optional<std::string> pack, std::shared_ptr<StreamingDrafter> drafter,
    const StreamingCaptioner::Configure& configure, const std::string& settingsKey, ModelGate& gate) {
  const std::string wanted = key(service, sourceLanguage, targets, pack, settingsKey);
  std::lock_guard lock(lock_);
  if (kept_ && kept_->key == wanted) return kept_->captioner;
  if (kept_) kept_->captioner->reset();  // it stays kept until the new one exists
  auto made = StreamingCaptioner::player(service, std::move(sourceLanguage), std::move(targets), std::move(adapters),
                                         std::move(pack), std::move(drafter), configure, gate);
  if (!made) return made;
  kept_ = Kept{wanted, *made};
  return made;
}

void StreamingCaptionerShelf::release() {
  std::lock_guard lock(lock_);
  if (kept_) kept_->captioner->reset();
  kept_.reset();
}

}  // namespace tamsel::engine
