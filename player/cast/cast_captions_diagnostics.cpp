#include "player/cast/cast_captions_diagnostics.h"

#include <array>
#include <chrono>
#include <cmath>

#include "player/playback/engine_records.h"

namespace tamsel::player {

namespace {

constexpr std::array<std::string_view, 10> stageNames = {"prepare",  "manifest",      "zeroAnchor",      "prewarmZero",
                                                         "prewarmSelected", "listener", "masterRequest",
                                                         "playlistRequest", "vttRequest", "generation"};

}  // namespace

std::string_view AirPlayCaptionDiagnostics::name(Stage stage) { return stageNames[static_cast<std::size_t>(stage)]; }

std::optional<AirPlayCaptionDiagnostics::Stage> AirPlayCaptionDiagnostics::parseStage(std::string_view text) {
  for (std::size_t i = 0; i < stageNames.size(); ++i) {
    if (stageNames[i] == text) return static_cast<Stage>(i);
  }
  return std::nullopt;
}

std::string_view AirPlayCaptionDiagnostics::name(Event event) {
  static constexpr std::array<std::string_view, 4> names = {"started", "completed", "failed", "canceled"};
  return names[static_cast<std::size_t>(event)];
}

std::string_view AirPlayCaptionDiagnostics::name(Reason reason) {
  static constexpr std::array<std::string_view, 8> names = {"none",          "unavailable",   "unsupported", "nonzeroOrigin",
                                                            "malformed",     "resourceLimit", "timedOut",    "canceled"};
  return names[static_cast<std::size_t>(reason)];
}

AirPlayCaptionDiagnostics::Reason AirPlayCaptionDiagnostics::reason(AirPlayCaptionZeroAnchor::Failure failure) {
  switch (failure) {
    case AirPlayCaptionZeroAnchor::Failure::resourceLimit: return Reason::resourceLimit;
    case AirPlayCaptionZeroAnchor::Failure::malformed: return Reason::malformed;
    case AirPlayCaptionZeroAnchor::Failure::unsupported: return Reason::unsupported;
    case AirPlayCaptionZeroAnchor::Failure::nonzeroPresentationOrigin: return Reason::nonzeroOrigin;
  }
  return Reason::unavailable;
}

AirPlayCaptionDiagnostics::Reason AirPlayCaptionDiagnostics::reason(AirPlayGeneratedCaptionsFailure failure) {
  switch (failure) {
    case AirPlayGeneratedCaptionsFailure::unavailable: return Reason::unavailable;
    case AirPlayGeneratedCaptionsFailure::resourceLimit: return Reason::resourceLimit;
    case AirPlayGeneratedCaptionsFailure::timedOut: return Reason::timedOut;
  }
  return Reason::unavailable;
}

AirPlayCaptionDiagnostics::AirPlayCaptionDiagnostics(platform::Clock& clock, Sink emit)
    : clock_(clock), emit_(std::move(emit)) {
  if (!emit_) {
    emit_ = [](std::string_view line) {
      std::string engine = "ENGINE ";
      engine += line;
      PlaybackEvents::send(engine);
    };
  }
}

std::unique_ptr<AirPlayCaptionDiagnostics::Operation> AirPlayCaptionDiagnostics::request(Stage stage,
                                                                                         std::optional<std::int64_t> index) {
  {
    std::lock_guard lock(requestsMutex_);
    if (requests_ >= mostLogged) return nullptr;
    ++requests_;
  }
  return operation(stage, index);
}

std::unique_ptr<AirPlayCaptionDiagnostics::Operation> AirPlayCaptionDiagnostics::generation(std::int64_t index) {
  {
    std::lock_guard lock(generationsMutex_);
    if (generations_ >= mostLogged) return nullptr;
    ++generations_;
  }
  return operation(Stage::generation, index);
}

std::unique_ptr<AirPlayCaptionDiagnostics::Operation> AirPlayCaptionDiagnostics::operation(
    Stage stage, std::optional<std::int64_t> index) {
  return std::make_unique<Operation>(stage, index, emit_, clock_);
}

AirPlayCaptionDiagnostics::Operation::Operation(Stage stage, std::optional<std::int64_t> index, Sink emit,
                                                platform::Clock& clock)
    : stage_(stage), index_(index), clock_(clock), start_(clock.now()), emit_(std::move(emit)) {
  write(Event::started, Reason::none, std::nullopt);
}

void AirPlayCaptionDiagnostics::Operation::finish(Event event, Reason reason, std::optional<std::int64_t> count) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
  }
  write(event, reason, count);
}

void AirPlayCaptionDiagnostics::Operation::write(Event event, Reason reason, std::optional<std::int64_t> count) const {
  const double milliseconds = std::chrono::duration<double, std::milli>(clock_.now() - start_).count();
  std::string line = "AIRPLAY_CAPTION stage=" + std::string(name(stage_)) + " event=" + std::string(name(event)) +
                     " reason=" + std::string(name(reason)) +
                     " elapsed_ms=" + std::to_string(static_cast<std::int64_t>(std::max(milliseconds, 0.0)));
  if (index_) line += " interval_index=" + std::to_string(*index_);
  if (count) line += " cue_count=" + std::to_string(*count);
  emit_(line);
}

}  // namespace tamsel::player
