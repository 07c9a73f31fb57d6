#include "engine/driver/dictation_driver.h"

#include <charconv>

#include "engine/pack_format/pack_identity.h"

namespace tamsel::engine {

std::string description(const DictationStartError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, SessionCreationError>) {
          return engine::description(e);
        } else {
          return e.description();
        }
      },
      error);
}

DictationDriver::DictationDriver(InferenceService& service, DictationSetup setup)
    : service_(service), setup_(std::move(setup)) {
  if (setup_.liveSpeed != 1.0f) stretch_.emplace(setup_.liveSpeed);
}

std::expected<std::shared_ptr<DictationDriver>, DictationStartError> DictationDriver::make(InferenceService& service,
                                                                                           DictationSetup setup) {
  if (!DictationSetup::validLiveSpeed(setup.liveSpeed)) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, setup.liveSpeed).ptr;
    return std::unexpected(
        LiveSpeedError{"live speed " + std::string(digits, end) + " is not a finite number above 0"});
  }
  std::shared_ptr<DictationDriver> driver(new DictationDriver(service, std::move(setup)));
  const DictationSetup& s = driver->setup_;
  // A service-wide setting that each new session copies, so the session below takes the setup's.
  service.pauseRows = s.pauseRows;
  InferenceService::PrimedSessionOptions options{
      .encoderPolicy = s.encoderPolicy, .decodePolicy = s.decodePolicy, .language = s.language,
      .primer = s.primer, .adapter = s.adapter, .sourceStart = 0, .audioSlots = std::nullopt,
      .historySeconds = std::nullopt, .historyLayout = s.historyLayout, .header = s.header,
      .headerLanguages = s.limit, .leftContext = s.leftContext, .contextText = s.contextText};
  auto id = service.createPrimedSession(options);
  if (!id) return std::unexpected(id.error());
  driver->id_ = *id;
  if (!s.limit.empty()) service.limitLanguages(driver->id_, 0, s.limit);
  if (auto session = driver->session()) {
    if (s.prefillRowBudget && *s.prefillRowBudget >= 1) session->pulseLoop().prefillRowBudget = s.prefillRowBudget;
    // A backlog behind a road slower than speech then costs about an encoder pass a chunk and one decode
    // an append, so the text after the key's release waits for little more than the last append's work.
    if (s.catchUp) {
      session->lane0().pulseGate = session->behindGate(DictationSetup::catchUpPulses - 1);
      session->skipsSupersededPasses = true;
    }
    // The session calls back inside append and finish; it must not keep the driver alive.
    std::weak_ptr<DictationDriver> weak = driver;
    session->onEncoderPass = [weak](const EncoderPassTrace& trace, const std::optional<PulseResult>& result) {
      auto self = weak.lock();
      if (!self) return;
      if (result) {
        self->lastRewind_ = result->rewindDepth;
        self->lastStop_ = result->stop ? std::optional<std::string>(rawValue(*result->stop)) : std::nullopt;
      }
      if (self->onEncoderPass) self->onEncoderPass(trace, result);
    };
  }
  return driver;
}

std::shared_ptr<StreamingSession> DictationDriver::session() const { return service_.streamingSession(id_); }

const PulseLoop* DictationDriver::pulseLoop() const {
  const auto s = session();
  return s ? &s->pulseLoop() : nullptr;
}

std::expected<TranscriptSnapshot, InferenceError> DictationDriver::append(std::span<const float> samples) {
  std::vector<float> stretched;
  std::span<const float> heard = samples;
  if (stretch_) {
    stretched = stretch_->push(samples);
    heard = stretched;
  }
  auto snapshot = service_.append(id_, heard, 16000);
  if (!snapshot) return snapshot;
  fed_ += static_cast<int64_t>(samples.size());
  if (recording_) recording_->append(samples);
  notePulse(*snapshot, /*final=*/false);
  return snapshot;
}

std::expected<TranscriptSnapshot, InferenceError> DictationDriver::appendFinalizing(std::span<const float> samples) {
  if (auto s = session(); s && setup_.catchUp) s->finishFollows = true;
  return append(samples);
}

std::expected<TranscriptSnapshot, InferenceError> DictationDriver::finish() {
  if (stretch_) {
    const std::vector<float> tail = stretch_->finish();
    stretch_.reset();  // the stretcher is spent; a retried finish sends no second tail
    if (!tail.empty()) {
      if (auto appended = service_.append(id_, tail, 16000); !appended) return appended;
    }
  }
  auto snapshot = service_.finish(id_);
  if (!snapshot) return snapshot;
  notePulse(*snapshot, /*final=*/true);
  if (recording_) {
    recording_->ended();
    recording_->finishAudio();
  }
  return snapshot;
}

void DictationDriver::remove() { service_.remove(id_); }

void DictationDriver::notePulse(const TranscriptSnapshot& snapshot, bool final) {
  if (!recording_ && !onPulse) return;
  const auto s = session();
  const std::vector<double>* seconds = s ? &s->pulseLoop().pulseSeconds() : nullptr;
  const auto count = seconds ? static_cast<int64_t>(seconds->size()) : 0;
  if (!final && count == pulses_) return;
  pulses_ = count;

  DictationPulse pulse{.final = final, .audioSamples = fed_, .tokens = service_.rawTokens(id_, 0)};
  pulse.raw = service_.visibleText(pulse.tokens);
  pulse.transcript = snapshot.transcript;
  if (snapshot.detectedLanguage) {
    pulse.detectedLanguage = snapshot.detectedLanguage;
    pulse.languageSource = "detected";
  } else if (setup_.language) {
    pulse.detectedLanguage = setup_.language->displayName();
    pulse.languageSource = "forced";
  }
  pulse.pulse = count;
  if (seconds && !seconds->empty()) pulse.pulseSeconds = seconds->back();
  pulse.rewind = lastRewind_;
  pulse.stop = lastStop_;
  if (recording_) recording_->pulse(pulse);
  if (onPulse) onPulse(pulse, snapshot);
}

std::shared_ptr<DictationRecording> DictationDriver::record(std::optional<std::string> pack,
                                                            const RecordingFactory& open) {
  recording_ = open(policies(std::move(pack)));
  return recording_;
}

DictationPolicies DictationDriver::policies(std::optional<std::string> pack) const {
  return policies(setup_, service_, std::move(pack));
}

std::optional<std::string> DictationDriver::weightsSHA256(const std::filesystem::path& pack) {
  return PackIdentity::recordedWeightsSHA256(pack);
}

DictationPolicies DictationDriver::policies(const DictationSetup& setup, const InferenceService& service,
                                            std::optional<std::string> pack) {
  DictationPolicies p{.encoderPolicy = setup.encoderPolicy.description(), .decodePolicy = setup.decodePolicy.description()};
  p.pack = std::move(pack);
  if (!setup.limit.empty()) {
    p.languages.emplace();
    for (const auto& language : setup.limit) p.languages->push_back(language.displayName());
  }
  if (setup.primer) {
    if (const auto* vocabulary = std::get_if<LivePrimer::Vocabulary>(&setup.primer->value)) p.vocabulary = vocabulary->words;
    if (const auto* history = std::get_if<LivePrimer::History>(&setup.primer->value)) {
      p.historyPool = history->pool;
      p.historyAudio = history->audio;
    }
    p.historyText = setup.primer->historyText();
  }
  p.historyLayout = std::string(HistoryLayouts::rawValue(setup.historyLayout));
  if (setup.leftContext) {
    p.leftContext = setup.leftContext->text;
    p.leftContextGenerator = setup.leftContextGeneratorPath;
  }
  if (setup.adapter && setup.adapter->readsSections()) p.contextText = setup.contextText;
  p.adapter = setup.adapterPath;
  if (setup.prefillRowBudget && *setup.prefillRowBudget >= 1) p.prefillRowBudget = setup.prefillRowBudget;
  if (setup.pauseRows && !service.timingHead) {
    p.pauseRows = setup.pauseRows->dropOnly ? "drop" : setup.pauseRows->source;
    p.pauseRowsSHA256 = setup.pauseRows->sha256;
    p.pauseRowsFloorMs = setup.pauseRows->floorMs;
  }
  if (service.packDirectory()) p.weights = weightsSHA256(*service.packDirectory());
  p.draftHead = service.draftHead != nullptr;
  p.kvDType = mx::dtype_name(service.kvDType);
  p.encoderDType = mx::dtype_name(service.encoderDType);
  if (setup.liveSpeed != 1.0f) {
    p.liveSpeed = setup.liveSpeed;
    p.realPulseMs = setup.realPulseMs();
  }
  return p;
}

}  // namespace tamsel::engine
