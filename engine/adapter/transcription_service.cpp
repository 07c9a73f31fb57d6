#include "engine/adapter/transcription_service.h"

namespace tamsel::engine::adapter {

QwenEngineError TranscriptionService::engineNotLoaded() {
  return QwenEngineError::make(QwenEngineError::Kind::engineNotLoaded, "engineNotLoaded");
}

EngineResult<StreamingSession> TranscriptionService::createSession(std::string, std::optional<std::string>) {
  co_return std::unexpected(engineNotLoaded());
}

platform::async::Async<void> TranscriptionService::setPartialSink(StreamingSession, PartialSink) { co_return; }

EngineResult<std::optional<StreamingUpdate>> TranscriptionService::feed(StreamingSession, std::vector<float>) {
  co_return std::unexpected(engineNotLoaded());
}

EngineResult<std::optional<StreamingUpdate>> TranscriptionService::feedFinalizing(StreamingSession, std::vector<float>) {
  co_return std::unexpected(engineNotLoaded());
}

EngineResult<FeedResult> TranscriptionService::finish(StreamingSession) { co_return std::unexpected(engineNotLoaded()); }

platform::async::Async<void> TranscriptionService::abandonSession(StreamingSession) { co_return; }

platform::async::Async<std::string> TranscriptionService::setLeftContext(StreamingSession, std::string) {
  co_return std::string("unused: no session");
}

}  // namespace tamsel::engine::adapter
