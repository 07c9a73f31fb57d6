#include "player/captions/caption_session.h"

#include <algorithm>
#include <cmath>

#include "engine/captions/caption_records.h"
#include "platform/async/cancellation.h"
#include "platform/base/printf_text.h"
#include "player/captions/caption_audio.h"
#include "player/captions/caption_events.h"
#include "player/captions/thermal_state.h"

namespace tamsel::player {
namespace {

using platform::async::Async;

constexpr double kRate = 16000.0;
constexpr double kEndMargin = 0.25;   // a frontier this close to the end starts no window
constexpr double kShortestWindow = 15;
constexpr double kIdleSleep = 1;
constexpr double kLongestBackOff = 30;

const char* stopName(engine::ASRDecodeResult::Stop stop) {
  switch (stop) {
    case engine::ASRDecodeResult::Stop::eos: return "eos";
    case engine::ASRDecodeResult::Stop::maxTokens: return "maxTokens";
    case engine::ASRDecodeResult::Stop::repetition: return "repetition";
  }
  return "eos";
}

void logAndSend(const platform::Logger& log, const std::string& line) {
  log.info(line);
  CaptionEvents::send("CAPTIONS " + line);
}

}  // namespace

FirstSegmentEstimate& FirstSegmentEstimate::shared() {
  static FirstSegmentEstimate* estimate = new FirstSegmentEstimate();
  return *estimate;
}

double FirstSegmentEstimate::seconds() const {
  const std::scoped_lock hold(lock_);
  return seconds_;
}

double FirstSegmentEstimate::update(double latency) {
  const std::scoped_lock hold(lock_);
  seconds_ = (latency + seconds_) / 2;
  return seconds_;
}

CaptionSession::Environment CaptionSession::Environment::standard(std::shared_ptr<platform::UserDefaults> defaults) {
  return {&platform::Clock::monotonic(), [] { return isHot(readThermalState()); }, &CaptionWindowLedger::shared(),
          &FirstSegmentEstimate::shared(), std::move(defaults)};
}

double CaptionSession::defaultLookAhead(const platform::UserDefaults* defaults) {
  const double stored = defaults ? defaults->doubleForKey("player.captions.lookAhead") : 0;
  return stored > 0 ? stored : 60;
}

double CaptionSession::startAhead(const platform::UserDefaults* defaults, const FirstSegmentEstimate& estimate) {
  if (defaults) {
    if (const auto stored = defaults->objectForKey("player.captions.startAhead")) {
      std::optional<double> value;
      if (const auto* number = stored->get<double>()) value = *number;
      else if (const auto* whole = stored->get<std::int64_t>()) value = static_cast<double>(*whole);
      else if (const auto* text = stored->get<std::string>()) {
        char* end = nullptr;
        const double parsed = std::strtod(text->c_str(), &end);
        if (!text->empty() && end == text->c_str() + text->size()) value = parsed;
      }
      if (value && !std::isnan(*value)) return std::max(0.0, *value);
    }
  }
  return std::min(estimate.seconds() + 1, 20.0);
}

std::expected<std::shared_ptr<CaptionSession>, MediaFailure> CaptionSession::open(
    std::shared_ptr<ByteSource> source, std::optional<int> audioStream, std::shared_ptr<engine::CaptionEngine> engine,
    double lookAhead, double window, Playhead playhead, OnFailure onFailure, Environment environment) {
  auto audio = CaptionAudio::open(std::move(source), audioStream, 0.5);
  if (!audio) return std::unexpected(audio.error());
  return make(std::move(*audio), std::move(engine), lookAhead, window, std::move(playhead), std::move(onFailure),
              std::move(environment));
}

std::shared_ptr<CaptionSession> CaptionSession::make(std::shared_ptr<const engine::PCMSource> audio,
                                                     std::shared_ptr<engine::CaptionEngine> engine, double lookAhead,
                                                     double window, Playhead playhead, OnFailure onFailure,
                                                     Environment environment) {
  return std::shared_ptr<CaptionSession>(new CaptionSession(std::move(audio), std::move(engine), lookAhead, window,
                                                            std::move(playhead), std::move(onFailure),
                                                            std::move(environment)));
}

CaptionSession::CaptionSession(std::shared_ptr<const engine::PCMSource> audio,
                               std::shared_ptr<engine::CaptionEngine> engine, double lookAhead, double window,
                               Playhead playhead, OnFailure onFailure, Environment environment)
    : audio_(std::move(audio)),
      engine_(std::move(engine)),
      lookAhead_(lookAhead),
      window_(window),
      playhead_(std::move(playhead)),
      onFailure_(std::move(onFailure)),
      environment_(std::move(environment)) {}

CaptionSession::~CaptionSession() { stop(); }

void CaptionSession::start() {
  environment_.ledger->clear();
  const std::scoped_lock hold(lock_);
  if (loop_) return;
  stopping_ = false;
  loop_ = platform::async::detached(
      [weak = weak_from_this()]() -> Async<void> { co_await run(weak); });
}

Async<void> CaptionSession::run(std::weak_ptr<CaptionSession> weak) {
  const std::shared_ptr<CaptionSession> self = weak.lock();
  if (!self) co_return;
  co_await self->loop();
}

void CaptionSession::stop() {
  std::optional<platform::async::Task<void>> loop;
  std::optional<platform::async::CheckedContinuation<void>> wake;
  {
    const std::scoped_lock hold(lock_);
    loop = std::exchange(loop_, std::nullopt);
    if (loop) stopped_ = loop;
    stopping_ = true;
    interrupt_ = true;
    wake = std::exchange(wake_, std::nullopt);
  }
  if (loop) loop->cancel();
  if (wake) wake->resume();
}

void CaptionSession::waitUntilStopped() {
  std::optional<platform::async::Task<void>> stopped;
  {
    const std::scoped_lock hold(lock_);
    stopped = stopped_;
  }
  if (stopped) stopped->wait();
}

void CaptionSession::follow(double time) {
  std::optional<platform::async::CheckedContinuation<void>> wake;
  {
    const std::scoped_lock hold(lock_);
    if (current_ && (time < current_->from - 1 || time > current_->reached + window_)) interrupt_ = true;
    wake = std::exchange(wake_, std::nullopt);
  }
  if (wake) wake->resume();
}

bool CaptionSession::caughtUp() const {
  const std::scoped_lock hold(lock_);
  return !filling_;
}

std::optional<CaptionSession::Progress> CaptionSession::progress() const {
  const std::scoped_lock hold(lock_);
  return current_;
}

std::string CaptionSession::status() const {
  const std::scoped_lock hold(lock_);
  const std::string part = current_ ? platform::printfText("captioning from %.1f s, reached %.1f s", current_->from,
                                                           current_->reached)
                           : filling_ ? "waiting"
                                      : "idle (look-ahead reached)";
  return platform::printfText("%s, %lld segments, %.1f× real time when busy", part.c_str(),
                              static_cast<long long>(timeline_.segmentCount()),
                              captionedSeconds_ / std::max(busySeconds_, 0.001));
}

double CaptionSession::secondsSince(platform::Clock::Instant start) const {
  return std::chrono::duration<double>(environment_.clock->now() - start).count();
}

void CaptionSession::clearFailures() {
  std::int64_t had = 0;
  {
    const std::scoped_lock hold(lock_);
    had = std::exchange(failures_, 0);
  }
  if (had > 0 && onFailure_) onFailure_(std::nullopt);
}

void CaptionSession::wakeUp() {
  std::optional<platform::async::CheckedContinuation<void>> wake;
  {
    const std::scoped_lock hold(lock_);
    wake = std::exchange(wake_, std::nullopt);
  }
  if (wake) wake->resume();
}

Async<void> CaptionSession::sleep(double seconds) {
  // Named, and the work in a plain member: g++ 12 mishandles lambdas made inside a coroutine.
  const auto arm = [this, seconds](platform::async::CheckedContinuation<void> resume) {
    armWake(std::move(resume), seconds);
  };
  co_await platform::async::withCheckedContinuation<void>(arm);
}

void CaptionSession::armWake(platform::async::CheckedContinuation<void> resume, double seconds) {
  bool stopping = false;
  {
    const std::scoped_lock hold(lock_);
    stopping = stopping_;
    if (!stopping) wake_ = resume;
  }
  if (stopping) {
    resume.resume();
    return;
  }
  std::weak_ptr<CaptionSession> weak = weak_from_this();
  std::function<void()> timer = [weak] {
    if (const auto self = weak.lock()) self->wakeUp();
  };
  environment_.clock->wakeAt(environment_.clock->now() + platform::Clock::durationOf(seconds), std::move(timer));
}

Async<void> CaptionSession::loop() {
  const platform::UserDefaults* defaults = environment_.defaults.get();
  for (;;) {
    if (platform::async::isCancelled()) co_return;
    const double p = playhead_();
    double frontier = 0;
    bool fresh = false;
    if (const auto covered = timeline_.coverage(p)) {
      frontier = covered->upper;
    } else {
      const double s = startAhead(defaults, *environment_.firstSegment);
      if (const auto ahead = timeline_.coverage(p + s)) {
        frontier = ahead->upper;
      } else {
        frontier = p + s;
        fresh = true;
        if (s > 0) logAndSend(log_, platform::printfText("captions start %.1f s ahead of the playhead (%.1f s)", s, p));
      }
    }
    const bool hot = environment_.hot && environment_.hot();
    const double lookAhead = hot ? lookAhead_ / 2 : lookAhead_;
    const double ahead = frontier - p;
    bool changed = false;
    bool fill = false;
    {
      const std::scoped_lock hold(lock_);
      // A fresh start fills whatever the hysteresis: it would stay idle for ever with a start-ahead
      // of half the look-ahead or more.
      fill = fresh || (filling_ ? ahead < lookAhead : ahead < lookAhead / 2);
      changed = fill != filling_;
      filling_ = fill;
    }
    if (changed)
      log_.info(platform::printfText("captions %s, %.0f s ahead (marks %.0f/%.0f s%s)", fill ? "active" : "idle", ahead,
                                     lookAhead / 2, lookAhead, hot ? ", hot" : ""));

    const double end = static_cast<double>(audio_->count()) / kRate;
    if (fill && frontier < end - kEndMargin) {
      const double longest = hot ? window_ / 2 : window_;
      const double span = std::min(longest, std::max(lookAhead - ahead, kShortestWindow));
      const auto next = timeline_.nextCovered(frontier);
      const double to = std::min({next ? next->lower : end, frontier + span, end});
      const bool failed = co_await captionWindow(frontier, to, fresh);
      if (failed) {
        std::int64_t failures = 0;
        {
          const std::scoped_lock hold(lock_);
          failures = ++failures_;
        }
        co_await sleep(std::min(std::pow(2.0, static_cast<double>(std::min<std::int64_t>(failures, 5))), kLongestBackOff));
      }
      continue;
    }
    co_await sleep(kIdleSleep);
  }
}

Async<bool> CaptionSession::captionWindow(double from, double to, bool fresh) {
  {
    const std::scoped_lock hold(lock_);
    interrupt_ = false;
    current_ = Progress{from, from};
  }
  const platform::Clock::Instant started = environment_.clock->now();
  const auto fromSample = static_cast<std::int64_t>(from * kRate);
  const auto toSample = static_cast<std::int64_t>(to * kRate);
  CaptionWindowLedger& ledger = *environment_.ledger;
  ledger.begin(fromSample, toSample);

  double reached = from;
  std::optional<std::string> failure;
  {
    auto segments = engine_->captions(audio_, fromSample, toSample);
    try {
      for (;;) {
        std::optional<engine::CaptionedSegment> segment = co_await segments.next();
        if (!segment) break;
        const engine::SegmentTranscript& source = segment->source;
        log_.info(platform::printfText("segment %ld [%.2f–%.2f] header %s stop %s: %s", static_cast<long>(source.index),
                                       source.start(), source.end(), source.header.c_str(), stopName(source.stop),
                                       source.text.c_str()));
        timeline_.add(*segment);
        if (fresh && reached == from) {
          const double latency = secondsSince(started);
          const double estimate = environment_.firstSegment->update(latency);
          const double lead = source.start() - playhead_();
          const std::string readiness =
              lead >= 0 ? platform::printfText("ready %.1f s before the playhead reaches it", lead)
                        : platform::printfText("%.1f s after the playhead passed its start", -lead);
          logAndSend(log_, platform::printfText("first segment %.1f s after a fresh start at %.1f s, %s (start-ahead "
                                                "now %.1f s)",
                                                latency, from, readiness.c_str(), std::min(estimate + 1, 20.0)));
        }
        ledger.segment(fromSample, source.language ? std::optional(source.language->name) : std::nullopt,
                       source.end());
        clearFailures();
        reached = std::max(reached, source.end());
        timeline_.cover({from, reached});
        bool interrupted = false;
        {
          const std::scoped_lock hold(lock_);
          current_ = Progress{from, reached};
          interrupted = interrupt_;
        }
        if (interrupted || platform::async::isCancelled()) break;
      }
    } catch (const engine::CaptionError& error) {
      failure = error.description();
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "the caption engine failed";
    }
  }  // the stream goes here: an engine still working hears that nobody reads on

  const bool cancelled = platform::async::isCancelled();
  if (failure) {
    log_.error(platform::printfText("captions from %.1f s: %s", from, failure->c_str()));
    if (!cancelled && onFailure_) onFailure_(engine::CaptionError{*failure});
    ledger.end(fromSample, cancelled ? "interrupted" : "failed");
    const std::scoped_lock hold(lock_);
    current_.reset();
    captionedSeconds_ += std::max(0.0, reached - from);
    busySeconds_ += secondsSince(started);
    co_return !cancelled;
  }
  bool interrupted = cancelled;
  {
    const std::scoped_lock hold(lock_);
    interrupted = interrupted || interrupt_;
  }
  ledger.end(fromSample, interrupted ? "interrupted" : "done");
  if (!interrupted) {
    clearFailures();
    timeline_.cover({from, std::max(reached, to)});
  }
  const double covered = interrupted ? reached : std::max(reached, to);
  const std::scoped_lock hold(lock_);
  current_.reset();
  captionedSeconds_ += std::max(0.0, covered - from);
  busySeconds_ += secondsSince(started);
  co_return false;
}

}  // namespace tamsel::player
