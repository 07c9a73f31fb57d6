#pragma once
// The capture task of a session: moves sample arrays from `ch0` to `ch1`, feeds the session's
// voice-activity tracker, and decides when capture stops once the end is requested. A cancel stops
// at the batch in which the request is seen; a commit goes on while the speaker still voices, up to
// 192,000 samples (12 s) after the request, so the last word is not cut. With a hand-off, live
// capture and the batches not yet used pass to the continuing session without a gap.
//
// The drain signal is read only when a batch arrives; each wake-up takes every buffered batch, and
// a stop lands on a batch boundary. Runs detached from the session: it meets the session only
// through the channels, the drain signal, the diagnostics and the audio record, each under its lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/capture/audio_engine.h"
#include "app/capture/capture_handoff.h"
#include "app/capture/capture_records.h"
#include "app/capture/pipeline.h"
#include "app/coordination/session_diag.h"
#include "app/coordination/session_holders.h"
#include "app/coordination/session_logs.h"
#include "app/coordination/session_states.h"
#include "engine/vad/voice_activity_tracker.h"
#include "platform/async/async.h"
#include "platform/os/clock.h"

namespace tamsel::app::coordination {

using ChunkPipeline = capture::Pipeline<capture::AudioChunk>;
using TranscriptPipeline = capture::Pipeline<capture::TranscriptEvent>;

class SessionCapture {
 public:
  static constexpr std::int64_t postRequestLimit = 192000;

  struct Stage {
    std::shared_ptr<capture::SamplePipeline> ch0;
    std::shared_ptr<ChunkPipeline> ch1;
    std::shared_ptr<DrainSignal> drainSignal;
    std::shared_ptr<SessionDiag> diag;
    capture::AudioEngine* audioEngine = nullptr;
    std::shared_ptr<SessionAudio> audioRecord;  // onboarding's heard audio; null when not recording
    platform::Uuid sessionID;
    std::shared_ptr<capture::CaptureHandoff> continuation;  // this session's own origin, if a continuation
    SessionLogs logs;
    platform::Clock* uptime = nullptr;
  };

  SessionCapture(Stage stage, engine::VoiceActivityTracker tracker);

  // The task body: wake-ups until a stop or the end of `ch0`'s stream.
  static platform::async::Async<void> run(std::shared_ptr<SessionCapture> capture);

  // One wake-up's batches; true when capture stopped in them.
  bool handleWakeUp(std::vector<capture::SampleArray> batches);
  // `ch0` was finished by someone else: what is left goes on to `ch1`, unscored, without an end.
  void handleStreamEnd();

  // The text-log lines of the task.
  static void logContinuationFirstBatch(const SessionLogs& logs, const platform::Uuid& sessionID,
                                        const capture::CaptureHandoff& handoff, std::int64_t batchSamples,
                                        platform::Clock& uptime);
  static void logCapturedAudio(const SessionLogs& logs, std::span<const float> samples,
                               const platform::Uuid& sessionID, std::string_view ending);
  // 64-bit FNV-1a over the samples' little-endian IEEE-754 bytes, in order.
  static std::uint64_t fingerprint(std::span<const float> samples);

 private:
  void stop(std::string reason, std::vector<capture::SampleArray> carry);
  void recordCounts();

  Stage stage_;
  engine::VoiceActivityTracker tracker_;
  std::vector<float> captured_;
  std::optional<DrainRequest> request_;
  bool voicingAtRequest_ = false;
  std::int64_t postRequestSamples_ = 0;
  std::int64_t postRequestBatches_ = 0;
};

}  // namespace tamsel::app::coordination
