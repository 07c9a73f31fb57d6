#pragma once
// TranscriptionService: the speech engine of the flows that hear one short utterance at a time (the
// continuous enrollment), over the loaded model's whole-clip recogniser. A session keeps its audio;
// each time another half second has come, the whole clip so far is heard again and its transcript is
// the session's partial (given to its sink and answered by feed); finish hears the clip once more for
// the final text. A hearing holds the model gate as interactive work, on the pool.
//
// Without a speech engine every operation that could produce a result fails with `engineNotLoaded`;
// with an engine but no model, with its modelNotReady. Any executor: the sessions are guarded by one
// lock, which is never held while hearing or calling a sink.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/adapter/stt_engine.h"
#include "engine/offline/offline_records.h"

namespace tamsel::engine::adapter {

class QwenEngine;

class TranscriptionService final : public STTEngine {
 public:
  static QwenEngineError engineNotLoaded();
  static constexpr std::size_t hearingStep = 8000;  // new samples between two hearings (0.5 s)

  // No engine: every session request fails with engineNotLoaded.
  TranscriptionService() = default;
  // The application's speech engine as it is now (none before the runtime made it); read for every
  // session and hearing, so a model loaded or swapped later is the one heard with.
  explicit TranscriptionService(std::function<QwenEngine*()> engine) : engine_(std::move(engine)) {}

  EngineResult<StreamingSession> createSession(std::string hotwordStore, std::optional<std::string> language) override;
  platform::async::Async<void> setPartialSink(StreamingSession session, PartialSink sink) override;
  EngineResult<std::optional<StreamingUpdate>> feed(StreamingSession session, std::vector<float> samples) override;
  EngineResult<std::optional<StreamingUpdate>> feedFinalizing(StreamingSession session,
                                                              std::vector<float> samples) override;
  EngineResult<FeedResult> finish(StreamingSession session) override;
  platform::async::Async<void> abandonSession(StreamingSession session) override;
  platform::async::Async<std::string> setLeftContext(StreamingSession session, std::string text) override;

 private:
  struct Session {
    std::vector<float> audio;  // 16 kHz mono, everything fed
    std::size_t heard = 0;     // audio.size() at the last hearing
    std::optional<CaptionLanguage> language;
    PartialSink sink;
    std::string text;  // the last hearing's transcript
    std::optional<std::string> detected;
  };
  struct Heard {
    std::string text;
    std::optional<std::string> language;  // as the model wrote it
  };
  // Appends `samples`; with `always` or a hearing step's worth of new audio, hears the clip again.
  EngineResult<std::optional<StreamingUpdate>> add(StreamingSession session, std::vector<float> samples, bool always);
  platform::async::Async<std::expected<Heard, QwenEngineError>> hear(std::vector<float> audio,
                                                                     std::optional<CaptionLanguage> language);

  std::function<QwenEngine*()> engine_;
  std::mutex lock_;  // guards the fields below
  std::map<std::string, Session> sessions_;
  std::uint64_t next_ = 1;
};

}  // namespace tamsel::engine::adapter
