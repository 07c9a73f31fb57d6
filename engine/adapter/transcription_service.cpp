#include "engine/adapter/transcription_service.h"

#include "engine/adapter/qwen_engine.h"
#include "engine/offline/offline_asr.h"
#include "engine/streaming/asr_language.h"
#include "engine/streaming/model_gate.h"
#include "platform/async/executor.h"

namespace tamsel::engine::adapter {

using platform::async::Async;

QwenEngineError TranscriptionService::engineNotLoaded() {
  return QwenEngineError::make(QwenEngineError::Kind::engineNotLoaded, "engineNotLoaded");
}

EngineResult<StreamingSession> TranscriptionService::createSession(std::string, std::optional<std::string> language) {
  QwenEngine* engine = engine_ ? engine_() : nullptr;
  if (engine == nullptr) co_return std::unexpected(engineNotLoaded());
  const auto parsed = QwenEngine::parseLanguage(language);
  if (!parsed) co_return std::unexpected(parsed.error());
  // The recogniser is made here once per model, so the first hearing does not wait for it.
  auto recogniser = co_await engine->sharedOfflineASR();
  if (!recogniser) co_return std::unexpected(recogniser.error());
  Session session;
  if (*parsed) session.language = CaptionLanguage{ASRLanguage::fromRawValue(**parsed)->displayName()};
  std::lock_guard guard(lock_);
  const StreamingSession made{"clip-" + std::to_string(next_++)};
  sessions_.emplace(made.id, std::move(session));
  co_return made;
}

Async<void> TranscriptionService::setPartialSink(StreamingSession session, PartialSink sink) {
  std::lock_guard guard(lock_);
  if (auto found = sessions_.find(session.id); found != sessions_.end()) found->second.sink = std::move(sink);
  co_return;
}

EngineResult<std::optional<StreamingUpdate>> TranscriptionService::feed(StreamingSession session, std::vector<float> samples) {
  co_return co_await add(std::move(session), std::move(samples), false);
}

EngineResult<std::optional<StreamingUpdate>> TranscriptionService::feedFinalizing(StreamingSession session,
                                                                                 std::vector<float> samples) {
  co_return co_await add(std::move(session), std::move(samples), true);
}

EngineResult<std::optional<StreamingUpdate>> TranscriptionService::add(StreamingSession session, std::vector<float> samples,
                                                                      bool always) {
  std::vector<float> clip;
  std::optional<CaptionLanguage> language;
  {
    std::lock_guard guard(lock_);
    auto found = sessions_.find(session.id);
    if (found == sessions_.end()) co_return std::unexpected(QwenEngineError::sessionNotFoundError(session.id));
    Session& open = found->second;
    open.audio.insert(open.audio.end(), samples.begin(), samples.end());
    if (open.audio.empty() || (!always && open.audio.size() - open.heard < hearingStep)) co_return std::nullopt;
    open.heard = open.audio.size();
    clip = open.audio;
    language = open.language;
  }
  auto heard = co_await hear(std::move(clip), language);
  if (!heard) co_return std::unexpected(heard.error());
  PartialSink sink;
  StreamingUpdate update{.text = heard->text, .detectedLanguage = heard->language};
  {
    std::lock_guard guard(lock_);
    auto found = sessions_.find(session.id);
    if (found == sessions_.end()) co_return std::nullopt;  // abandoned while it was heard
    update.audioSamples = static_cast<std::int64_t>(found->second.audio.size());
    found->second.text = heard->text;
    found->second.detected = heard->language;
    sink = found->second.sink;
  }
  if (sink) sink(update);
  co_return update;
}

EngineResult<FeedResult> TranscriptionService::finish(StreamingSession session) {
  std::vector<float> clip;
  std::optional<CaptionLanguage> language;
  {
    std::lock_guard guard(lock_);
    auto found = sessions_.find(session.id);
    if (found == sessions_.end()) co_return std::unexpected(QwenEngineError::sessionNotFoundError(session.id));
    clip = std::move(found->second.audio);
    language = found->second.language;
    sessions_.erase(found);
  }
  if (clip.empty()) co_return FeedResult{};
  auto heard = co_await hear(std::move(clip), language);
  if (!heard) co_return std::unexpected(heard.error());
  co_return FeedResult{.text = heard->text, .detectedLanguage = heard->language.value_or("")};
}

Async<void> TranscriptionService::abandonSession(StreamingSession session) {
  std::lock_guard guard(lock_);
  sessions_.erase(session.id);
  co_return;
}

Async<std::string> TranscriptionService::setLeftContext(StreamingSession, std::string) {
  co_return std::string("unused: a clip is heard without the text before the caret");
}

Async<std::expected<TranscriptionService::Heard, QwenEngineError>> TranscriptionService::hear(
    std::vector<float> audio, std::optional<CaptionLanguage> language) {
  QwenEngine* engine = engine_ ? engine_() : nullptr;
  if (engine == nullptr) co_return std::unexpected(engineNotLoaded());
  auto recogniser = co_await engine->sharedOfflineASR();
  if (!recogniser) co_return std::unexpected(recogniser.error());
  ModelGate& gate = engine->gate();
  co_await platform::async::Hop(platform::async::Executor::pool());
  const std::shared_ptr<OfflineASR> asr = *recogniser;
  auto decoded = gate.interactive([&] {
    ASRWork work;
    return asr->decode({ASRDecodeRequest{asr->encode(audio, work), language, std::nullopt}}, nullptr, work);
  });
  if (!decoded) co_return std::unexpected(QwenEngineError::make(QwenEngineError::Kind::recognition, decoded.error().description()));
  if (decoded->empty()) co_return Heard{};
  const ASRDecodeResult& result = decoded->front();
  co_return Heard{result.text, result.language ? std::optional(result.language->name) : std::nullopt};
}

}  // namespace tamsel::engine::adapter
