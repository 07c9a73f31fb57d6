#pragma once
// TranscriptionService: the application state's placeholder speech engine, for flows that ask for a
// session before any engine is wired to them (the continuous enrollment). It holds nothing, and every
// operation that could produce a result fails with `engineNotLoaded`.
#include "engine/adapter/stt_engine.h"

namespace tamsel::engine::adapter {

class TranscriptionService final : public STTEngine {
 public:
  static QwenEngineError engineNotLoaded();

  EngineResult<StreamingSession> createSession(std::string hotwordStore, std::optional<std::string> language) override;
  platform::async::Async<void> setPartialSink(StreamingSession session, PartialSink sink) override;
  EngineResult<std::optional<StreamingUpdate>> feed(StreamingSession session, std::vector<float> samples) override;
  EngineResult<std::optional<StreamingUpdate>> feedFinalizing(StreamingSession session,
                                                              std::vector<float> samples) override;
  EngineResult<FeedResult> finish(StreamingSession session) override;
  platform::async::Async<void> abandonSession(StreamingSession session) override;
  platform::async::Async<std::string> setLeftContext(StreamingSession session, std::string text) override;
};

}  // namespace tamsel::engine::adapter
