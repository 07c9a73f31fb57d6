// QwenEngine: dictation sessions: languages, setups and the primer warm-up, drivers, feeds, the finish,
// recordings, whole-clip transcription and left context.
#include "engine/adapter/qwen_engine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <utility>

#include "engine/adapter/chosen_languages.h"
#include "engine/adapter/qwen_engine_records.h"
#include "engine/decoder/decoder_adapter.h"
#include "engine/driver/dictation_driver.h"
#include "engine/driver/dictation_recording.h"
#include "engine/driver/dictation_text.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/model_gate.h"
#include "engine/streaming/streaming_session.h"

namespace tamsel::engine::adapter {

using platform::async::Async;

namespace {

// Every recording the engine opens may hold 16 GiB a day and in all; the corpus keeps the store small.
constexpr int64_t recordingCapBytes = 17179869184;


std::string trimmedLowercase(std::string_view text) {
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return lowered;
}

}  // namespace

// --- Sessions --------------------------------------------------------------------------------------

std::expected<std::optional<std::string>, QwenEngineError> QwenEngine::parseLanguage(const std::optional<std::string>& language) {
  if (!language) return std::nullopt;
  const std::string name = trimmedLowercase(*language);
  if (name.empty()) return std::nullopt;
  if (!ASRLanguage::fromRawValue(name))
    return std::unexpected(QwenEngineError::make(QwenEngineError::Kind::unsupportedLanguage, "Unsupported language: " + name));
  return name;
}

DictationSetup QwenEngine::makeSetup(const std::optional<std::string>& language, const std::optional<LeftContext>& leftContext) {
  platform::UserDefaults* defaults = environment_.defaults.get();
  InferenceService& service = *inference_;
  DictationSetup setup{QwenEngineSettings::encoderPolicy(defaults), QwenEngineSettings::decodePolicy(defaults)};
  if (language) setup.language = ASRLanguage::fromRawValue(*language);
  for (const auto& chosen : ChosenLanguages::load(defaults)) {
    if (auto limit = ASRLanguage::fromName(chosen)) setup.limit.push_back(*limit);
  }
  service.setPrimerCacheEnabled(QwenEngineSettings::primerCacheEnabled(defaults));
  if (environment_.dictationPrimer) {
    setup.primer = setup.language ? environment_.dictationPrimer(std::span(&*setup.language, 1))
                                  : environment_.dictationPrimer(setup.limit);
  }
  if (auto adapterPath = QwenEngineSettings::dictationAdapterPath(defaults, environment_.dictationAdaptersRoot)) {
    const auto identity = loaded_ ? loaded_->identity : std::nullopt;
    // A mod is applied only once it is admitted for the loaded pack; a refused or unreadable one is
    // logged and dictation goes on without it.
    std::optional<std::string> refusal;
    if (auto admitted = ModCompatibility::admit(*adapterPath, identity.value_or(PackIdentity{})); !admitted) {
      refusal = description(admitted.error());
    } else if (auto adapter = DecoderAdapter::load(*adapterPath, service.decoder->config.nLayers, service.kvDType); !adapter) {
      refusal = description(adapter.error());
    } else {
      setup.adapter = *adapter;
      setup.adapterPath = adapterPath->string();
    }
    if (refusal) QwenEngineSettings::log("MODS: dictating without " + adapterPath->string() + ": " + *refusal);
  }
  if (loaded_ && QwenEngineSettings::pauseRowsEnabled(defaults, environment_.canary)) setup.pauseRows = loaded_->pauseRows;
  if (leftContext) {
    setup.leftContext = *leftContext;
    setup.leftContextGeneratorPath = QwenEngineSettings::leftContextGeneratorPath(defaults, environment_.packsRoot).string();
  }
  setup.liveSpeed = QwenEngineSettings::liveSpeed(defaults, environment_.canary);
  setup.catchUp = QwenEngineSettings::catchUpEnabled(defaults);
  setup.encoderPolicy = DictationSetup::atLiveSpeed(setup.encoderPolicy, setup.liveSpeed);
  return setup;
}

void QwenEngine::startPrimerWarmUp() {
  // Without a primer there is nothing to warm: no setup is built (it would read the mod and log).
  if (!environment_.dictationPrimer) return;
  DictationSetup setup = makeSetup(std::nullopt, std::nullopt);
  if (!setup.primer) return;
  // Off the engine's executor: the gate's wait and the warm-up must never hold up the actor, whose
  // feeds may meanwhile wait in the gate for this very warm-up.
  warmUpTask_ = platform::async::spawn(
      platform::async::Executor::pool(),
      [service = inference_, setup = std::move(setup), &gate = environment_.gate]() -> Async<void> {
        co_await gate.backgroundAsync([&]() -> Async<void> {
          auto driver = DictationDriver::make(*service, setup);
          if (!driver) {
            QwenEngineSettings::log("ENGINE: primer warm-up failed: " + description(driver.error()));
            co_return;
          }
          if (auto prepared = service->prepareScaffold((*driver)->id()); !prepared)
            QwenEngineSettings::log("ENGINE: primer warm-up failed: " + prepared.error().description());
          (*driver)->remove();
        });
      });
}

Async<void> QwenEngine::primerWarmUp() {
  co_await enter();
  if (!warmUpTask_) co_return;
  const platform::async::Task<void> task = *warmUpTask_;
  co_await task.value();
}

std::expected<std::shared_ptr<DictationDriver>, QwenEngineError> QwenEngine::makeDriver(
    const std::optional<std::string>& language, const std::optional<LeftContext>& leftContext) {
  platform::UserDefaults* defaults = environment_.defaults.get();
  auto driver = DictationDriver::make(*inference_, makeSetup(language, leftContext));
  if (!driver) return std::unexpected(QwenEngineError::make(QwenEngineError::Kind::recognition, description(driver.error())));
  if (QwenEngineSettings::tracePulses(defaults)) {
    std::weak_ptr<DictationDriver> weak = *driver;
    (*driver)->onEncoderPass = [weak](const EncoderPassTrace&, const std::optional<PulseResult>&) {
      if (auto alive = weak.lock())
        QwenEngineSettings::log("PULSE: session=" + alive->id().uuidString().substr(0, 8) + " fed=" + std::to_string(alive->fed()));
    };
  }
  return *driver;
}

std::expected<StreamingSession, QwenEngineError> QwenEngine::openDictation(const std::optional<std::string>& language,
                                                                          bool countsVocabulary, const std::string& client) {
  auto parsed = parseLanguage(language);
  if (!parsed) return std::unexpected(parsed.error());
  if (!inference_ || swapping_) return std::unexpected(QwenEngineError::modelNotReadyError());
  // Counted first, so that a primer warm-up not yet started waits for this dictation.
  environment_.gate.beginInteractive();
  auto driver = environment_.gate.interactive([&] { return makeDriver(*parsed, std::nullopt); });
  if (!driver) {
    environment_.gate.endInteractive();
    return std::unexpected(driver.error());
  }
  const std::string id = (*driver)->id().uuidString();
  const auto& setup = (*driver)->setup();
  QwenEngineSettings::log("ENGINE: session=" + id.substr(0, 8) + " policy=" + setup.encoderPolicy.description() +
                          " decode=" + setup.decodePolicy.description() + " pulse=" + std::to_string(setup.pulseFrames() * 10) +
                          " ms real=" + std::to_string(setup.realPulseMs()) + " ms" + (client.empty() ? "" : " client=" + client));
  sessions_.emplace(id, Session{.driver = *driver, .language = *parsed, .sink = {}, .recordingAsked = false, .countsVocabulary = countsVocabulary});
  return StreamingSession{id};
}

Async<std::expected<StreamingSession, QwenEngineError>> QwenEngine::createSession(std::string /*hotwordStore*/,
                                                                                 std::optional<std::string> language) {
  co_await enter();
  co_return openDictation(language, true, "");
}

Async<std::expected<StreamingSession, QwenEngineError>> QwenEngine::createIntegrationSession(
    bool countsVocabulary, std::string client, std::optional<std::string> language) {
  co_await enter();
  co_return openDictation(language, countsVocabulary, client);
}

Async<std::expected<void, QwenEngineError>> QwenEngine::setLanguage(StreamingSession handle,
                                                                   std::optional<std::string> language) {
  co_await enter();
  auto parsed = parseLanguage(language);
  if (!parsed) co_return std::unexpected(parsed.error());
  auto found = sessions_.find(handle.id);
  if (found == sessions_.end() || !inference_) co_return std::unexpected(QwenEngineError::sessionNotFoundError(handle.id));
  Session& session = found->second;
  if (session.driver->fed() > 0)
    co_return std::unexpected(QwenEngineError::make(QwenEngineError::Kind::recognition,
                                                    "The language of session " + handle.id + " is set before its audio"));
  if (session.language == *parsed) co_return std::expected<void, QwenEngineError>{};
  // The new driver is made first: a refused one leaves the session as it was.
  auto rebuilt = environment_.gate.interactive([&] { return makeDriver(*parsed, std::nullopt); });
  if (!rebuilt) co_return std::unexpected(rebuilt.error());
  session.driver->remove();
  session.driver = *rebuilt;
  session.language = *parsed;
  co_return std::expected<void, QwenEngineError>{};
}

Async<std::expected<TimedClipText, QwenEngineError>> QwenEngine::transcribeClipTimed(std::vector<float> clip) {
  co_await enter();
  if (!inference_ || swapping_) co_return std::unexpected(QwenEngineError::modelNotReadyError());
  ModelGate& gate = environment_.gate;
  gate.beginInteractive();
  auto made = gate.interactive([&] { return makeDriver(std::nullopt, std::nullopt); });
  if (!made) {
    gate.endInteractive();
    co_return std::unexpected(made.error());
  }
  const std::shared_ptr<DictationDriver> driver = *made;
  const double pulse = static_cast<double>(driver->setup().pulseFrames()) / 100;
  const auto failed = [&](const InferenceError& error) {
    driver->remove();
    gate.endInteractive();
    return std::unexpected(QwenEngineError::make(QwenEngineError::Kind::recognition, error.description()));
  };
  constexpr std::size_t piece = 1600;
  TimedClipText heard;
  for (std::size_t at = 0; at < clip.size(); at += piece) {
    const std::span<const float> part = std::span(clip).subspan(at, std::min(piece, clip.size() - at));
    auto snapshot = gate.interactive([&] { return driver->append(part); });
    if (!snapshot) co_return failed(snapshot.error());
    heard.observe(snapshot->transcript, static_cast<double>(at + part.size()) / 16000, pulse);
  }
  auto last = gate.interactive([&] { return driver->finish(); });
  if (!last) co_return failed(last.error());
  heard.observe(last->transcript, static_cast<double>(clip.size()) / 16000, pulse);
  heard.text = last->transcript;
  driver->remove();
  gate.endInteractive();
  co_return heard;
}

Async<void> QwenEngine::setPartialSink(StreamingSession session, PartialSink sink) {
  co_await enter();
  auto found = sessions_.find(session.id);
  if (found == sessions_.end()) {
    QwenEngineSettings::log("ENGINE: setPartialSink for unknown session " + session.id);
    co_return;
  }
  found->second.sink = std::move(sink);
}

void QwenEngine::startRecording(const std::string& key, Session& session) {
  session.recordingAsked = true;
  if (!environment_.recordingBase) return;
  const auto base = environment_.recordingBase(key);
  if (!base) return;
  DictationRecording::setLogger([](const std::string& line) { QwenEngineSettings::log(line); });
  DictationRecording::setOnStop(environment_.recordingStopped);
  const DictationSetup& setup = session.driver->setup();
  const std::string build = environment_.build;
  platform::Clock& clock = environment_.clock;
  const auto label = packLabel();
  session.driver->record(label, [&](const DictationPolicies& policies) {
    DictationRecordingOptions options{
        .base = *base,
        .route = "macos",
        .model = label,
        .pulseMs = setup.pulseFrames() * 10,
        .language = setup.language ? std::optional<std::string>(std::string(setup.language->rawValue())) : std::nullopt,
        .build = build,
        .policies = policies,
        .maxBytesPerDay = recordingCapBytes,
        .maxBytesTotal = recordingCapBytes};
    return DictationRecording::open(options, clock);
  });
  if (environment_.recordingOpened) {
    environment_.recordingOpened(key, session.driver->id().uuidString(), session.driver->recording());
  }
}

namespace {

// Lane 0's tokens when the dictation's end was asked at `asked`: a feed still under way then counts from
// its start.
std::size_t tokensAtEnd(std::size_t feedStartTokens, std::chrono::steady_clock::time_point feedEnd, const PulseLoop& loop,
                        std::chrono::steady_clock::time_point asked) {
  return asked < feedEnd ? feedStartTokens : loop.committedTokens().size();
}

}  // namespace

std::expected<std::optional<StreamingUpdate>, QwenEngineError> QwenEngine::feedSession(const StreamingSession& handle,
                                                                                       const std::vector<float>& samples,
                                                                                       std::chrono::steady_clock::time_point asked,
                                                                                       bool finalizing) {
  auto found = sessions_.find(handle.id);
  if (found == sessions_.end() || !inference_) return std::unexpected(QwenEngineError::sessionNotFoundError(handle.id));
  Session& session = found->second;
  if (!session.recordingAsked) startRecording(handle.id, session);
  const PulseLoop* before = session.driver->pulseLoop();
  if (finalizing && before && !session.tokensAtEnd) session.tokensAtEnd = tokensAtEnd(session.feedStartTokens, session.feedEnd, *before, asked);
  const std::size_t startTokens = before ? before->committedTokens().size() : 0;
  auto snapshot = environment_.gate.interactive(
      [&] { return finalizing ? session.driver->appendFinalizing(samples) : session.driver->append(samples); });
  if (!finalizing) {
    session.feedStartTokens = startTokens;
    session.feedEnd = std::chrono::steady_clock::now();
  }
  if (!snapshot) return std::unexpected(QwenEngineError::make(QwenEngineError::Kind::recognition, snapshot.error().description()));
  const PulseLoop* loop = session.driver->pulseLoop();
  const auto decodes = loop ? std::optional<std::int64_t>(loop->pulseSeconds().size()) : std::nullopt;
  // The schedule as the session's diagnostics keep it: the audio this feed brought (what queued while
  // the engine was busy), the pulse's length, lane 0's decodes so far, and whether a backlog is decoded
  // in one go (DictationSetup::catchUp).
  const DictationSetup& setup = session.driver->setup();
  const SchedStats sched{.queuedSamples = static_cast<std::uint32_t>(samples.size()),
                         .lastPulseSamples = static_cast<std::uint32_t>(setup.pulseFrames() * 160),
                         .pulseCount = static_cast<std::uint32_t>(decodes.value_or(0)),
                         .adaptive = setup.catchUp};
  StreamingUpdate update{.text = snapshot->transcript,
                         .frozenUTF16 = DictationText::frozenUTF16(snapshot->finalizedTranscript, snapshot->transcript),
                         .detectedLanguage = snapshot->detectedLanguage,
                         .sched = sched,
                         .pulses = decodes,
                         .audioSamples = session.driver->fed()};
  if (session.sink) session.sink(update);
  return update;
}

Async<std::expected<std::optional<StreamingUpdate>, QwenEngineError>> QwenEngine::feed(StreamingSession session,
                                                                                       std::vector<float> samples) {
  const auto asked = std::chrono::steady_clock::now();
  co_await enter();
  co_return feedSession(session, samples, asked);
}

Async<std::expected<std::optional<StreamingUpdate>, QwenEngineError>> QwenEngine::feedFinalizing(StreamingSession session,
                                                                                                 std::vector<float> samples) {
  const auto asked = std::chrono::steady_clock::now();
  co_await enter();
  co_return feedSession(session, samples, asked, true);
}

// The session leaves the service before its hold ends: a waiting warm-up may take the service then.
void QwenEngine::endSession(const std::string& key, Session& session) {
  if (environment_.recordingAbandoned) {
    environment_.recordingAbandoned(key, false);
  } else if (auto recording = session.driver->recording()) {
    recording->ended();
    recording->close();
  }
  session.driver->remove();
  environment_.gate.endInteractive();
}

Async<std::expected<FeedResult, QwenEngineError>> QwenEngine::finish(StreamingSession handle) {
  using Millis = std::chrono::duration<double, std::milli>;
  const auto asked = std::chrono::steady_clock::now();
  co_await enter();
  const auto entered = std::chrono::steady_clock::now();
  auto found = sessions_.find(handle.id);
  if (found == sessions_.end() || !inference_) co_return std::unexpected(QwenEngineError::sessionNotFoundError(handle.id));
  Session session = std::move(found->second);
  sessions_.erase(found);
  std::size_t pulses = 0;
  std::optional<engine::StreamingSession::FinishWork> work;
  std::size_t tokensBefore = 0, tokensAfter = 0;
  int64_t revised = 0;
  auto snapshot = environment_.gate.interactive([&] {
    const auto streaming = session.driver->session();
    const std::size_t before = streaming ? streaming->pulseLoop().pulseSeconds().size() : 0;
    if (streaming) tokensBefore = session.tokensAtEnd.value_or(
        tokensAtEnd(session.feedStartTokens, session.feedEnd, streaming->pulseLoop(), asked));
    auto last = session.driver->finish();
    if (streaming) {
      pulses = streaming->pulseLoop().pulseSeconds().size() - before;
      tokensAfter = streaming->pulseLoop().committedTokens().size();
      revised = streaming->pulseLoop().revisedTokens();
      work = streaming->lastFinish();
    }
    session.driver->remove();
    return last;
  });
  environment_.gate.endInteractive();
  // The stages of a dictation's end that the engine holds: the feeds still queued before the finish,
  // then the last pulses over the audio they left, and what those did.
  char line[512];
  int written = std::snprintf(line, sizeof line, "ENGINE: finish session=%s waited %.0f ms behind the feeds, ran %.0f ms (%zu pulses)",
                              handle.id.substr(0, 8).c_str(), Millis(entered - asked).count(),
                              Millis(std::chrono::steady_clock::now() - entered).count(), pulses);
  if (work && written > 0 && size_t(written) < sizeof line)
    std::snprintf(line + written, sizeof line - size_t(written),
                  "; %td tokens written after the end was asked; final pass: encoder %lld rows (%lld handed) "
                  "%.0f ms, decoder %lld prefill rows, %lld one-row steps, %lld heads %.0f ms, drain %lld rounds "
                  "(%lld tokens) %.0f ms; %lld rewound tokens revised in the dictation",
                  std::ptrdiff_t(tokensAfter) - std::ptrdiff_t(tokensBefore), (long long)work->encoderRows,
                  (long long)work->handedRows, 1000 * work->encoderSeconds, (long long)work->prefillRows,
                  (long long)work->steps, (long long)work->heads, 1000 * work->pulseSeconds,
                  (long long)work->drainRounds, (long long)work->drainTokens, 1000 * work->drainSeconds,
                  (long long)revised);
  QwenEngineSettings::log(line);
  if (sessions_.empty()) sessionsEnded_.resumeAll();
  if (!snapshot) {
    if (environment_.recordingAbandoned) environment_.recordingAbandoned(handle.id, false);
    co_return std::unexpected(QwenEngineError::make(QwenEngineError::Kind::recognition, snapshot.error().description()));
  }
  FeedResult result{.text = snapshot->transcript,
                    .detectedLanguage = snapshot->detectedLanguage.value_or(""),
                    .correctionSessionId = handle.id};
  if (finalTextHook_ && session.countsVocabulary && !result.text.empty()) finalTextHook_(result.text);
  co_return result;
}

Async<void> QwenEngine::abandonSession(StreamingSession handle) {
  co_await enter();
  auto found = sessions_.find(handle.id);
  if (found == sessions_.end()) co_return;
  endSession(handle.id, found->second);
  sessions_.erase(found);
  if (sessions_.empty()) sessionsEnded_.resumeAll();
}

Async<std::string> QwenEngine::setLeftContext(StreamingSession handle, std::string text) {
  co_await enter();
  auto found = sessions_.find(handle.id);
  if (found == sessions_.end() || !inference_) co_return std::string("unused: no session");
  Session& session = found->second;
  if (session.driver->fed() > 0) co_return std::string("unused: audio already fed");
  session.driver->remove();
  // The context rows come from the context-row generator file; without a usable one the rebuild fails.
  const auto generator = QwenEngineSettings::leftContextGeneratorPath(environment_.defaults.get(), environment_.packsRoot);
  std::expected<std::shared_ptr<DictationDriver>, QwenEngineError> rebuilt = std::unexpected(
      QwenEngineError::make(QwenEngineError::Kind::recognition, "no context-row generator at " + generator.string()));
  if (std::filesystem::exists(generator)) {
    std::string refusal;
    if (auto loaded = ContextRowGenerator::load(generator); !loaded) {
      refusal = description(loaded.error());
    } else if (auto left = inference_->leftContext(text, *loaded); !left) {
      refusal = left.error().description();
    } else {
      rebuilt = makeDriver(session.language, *left);
    }
    if (!refusal.empty()) rebuilt = std::unexpected(QwenEngineError::make(QwenEngineError::Kind::recognition, refusal));
  }
  if (rebuilt) {
    session.driver = *rebuilt;
    co_return "used: " + std::to_string(text.size()) + " bytes before the caret";
  }
  const std::string error = rebuilt.error().description();
  QwenEngineSettings::log("LEFTCTX: session=" + handle.id.substr(0, 8) + " rebuild failed (" + error + "); without context");
  auto plain = makeDriver(session.language, std::nullopt);
  if (plain) {
    session.driver = *plain;
  } else {
    environment_.gate.endInteractive();
    sessions_.erase(found);
    if (sessions_.empty()) sessionsEnded_.resumeAll();
  }
  co_return "unused: " + error;
}


}  // namespace tamsel::engine::adapter
