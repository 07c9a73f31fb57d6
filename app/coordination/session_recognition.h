#pragma once
// The recognition task of a session: turns the audio chunks of `ch1` into transcript events on
// `ch2`. One engine call per wake-up, whatever it holds, so the engine never lags more than one feed
// behind capture; the last samples travel with the end to `feedFinalizing`, and `finish` follows at
// once. A feed error ends the text flow with one `error` (the recogniser session is abandoned); a
// finish error still gives one `done`, with empty text, so the route gets its terminal operation.
// Runs detached; meets the session only through the channels and the lock-guarded holders.
#include <memory>
#include <vector>

#include "app/coordination/session_capture.h"
#include "app/coordination/session_diag.h"
#include "app/coordination/session_holders.h"
#include "app/coordination/session_logs.h"
#include "engine/adapter/stt_engine.h"
#include "platform/async/async.h"
#include "platform/os/clock.h"

namespace tamsel::app::coordination {

struct SessionRecognition {
  std::shared_ptr<ChunkPipeline> ch1;
  std::shared_ptr<TranscriptPipeline> ch2;
  std::shared_ptr<engine::adapter::STTEngine> engine;
  engine::adapter::StreamingSession session;
  std::shared_ptr<ASRSessionRef> asrSessionRef;
  std::shared_ptr<SessionDiag> diag;
  platform::Clock::Instant startTime;  // the uptime at the session's start, for the first-text timing
  std::shared_ptr<TranscriptSegmentsRef> segmentsRef;
  std::shared_ptr<CorrectionOutputRef> correctionOutputRef;
  platform::Uuid sessionID;
  SessionLogs logs;
  platform::Clock* uptime = nullptr;

  // The task body.
  static platform::async::Async<void> run(SessionRecognition stage);

 private:
  // One wake-up's chunks; true when the task is done (final text or fatal error sent).
  platform::async::Async<bool> handle(std::vector<capture::AudioChunk> chunks, bool& firstTextLogged);
};

}  // namespace tamsel::app::coordination
