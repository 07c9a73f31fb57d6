#pragma once
// STTEngine: the speech engine as a dictation session sees it. The session creates a recogniser
// session, feeds it 16 kHz samples, finishes or abandons it, and may give it the text before the
// caret first. Every operation runs on the engine's own serial executor, so a caller on any
// executor awaits it. The application's implementation is `QwenEngine`; tests script their own.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/async/async.h"

namespace tamsel::engine::adapter {

// The engine's errors as a session meets them. `message` is the text users and logs see.
struct QwenEngineError {
  enum class Kind {
    unsupportedLanguage,  // "Unsupported language: <code>"
    sessionNotFound,      // an unknown or already finished session
    modelNotReady,        // "The MLX Qwen model is not ready"
    packNotFound,         // "MLX Qwen pack not found: <identifier>"
    recognition,          // an error of the recognition driver, passed on with its own text
    loadFailed,           // a model load's error (a pack install's, a pack's or the service's), its text
    modelMissing,         // the chosen model's weights are not on this machine (never downloaded), the engine's text
    cancelled,            // "cancelled": the load's waiter was cancelled
    engineNotLoaded,      // "engineNotLoaded": the transcription service has no speech engine at all
  };
  Kind kind;
  std::string message;

  const std::string& description() const { return message; }
  static QwenEngineError make(Kind kind, std::string message) { return {kind, std::move(message)}; }
  static QwenEngineError modelNotReadyError() { return {Kind::modelNotReady, "The MLX Qwen model is not ready"}; }
  static QwenEngineError sessionNotFoundError(const std::string& id) { return {Kind::sessionNotFound, "Session not found: " + id}; }
  bool operator==(const QwenEngineError&) const = default;
};

// The handle of one recogniser session; `id` is also its recording key. Callers pass it back to
// the engine and never look inside.
struct StreamingSession {
  std::string id;
  bool operator==(const StreamingSession&) const = default;
};

struct SchedStats {
  std::uint32_t queuedSamples = 0;
  std::uint32_t lastPulseSamples = 0;
  std::uint32_t pulseCount = 0;
  bool adaptive = false;
  bool operator==(const SchedStats&) const = default;
};

// A partial result.
struct StreamingUpdate {
  std::string text;
  std::int64_t frozenUTF16 = 0;  // UTF-16 units at the start of `text` that will not change
  std::optional<std::string> detectedLanguage{};
  std::optional<SchedStats> sched{};
  std::optional<std::string> primer{};  // the vocabulary primer in use
  std::optional<std::int64_t> pulses{};        // the session's pulses so far, where the engine counts them
  std::optional<std::int64_t> audioSamples{};  // the samples the session has heard so far
  bool operator==(const StreamingUpdate&) const = default;
};

// Carried through unchanged from the recogniser to the session's correction output.
struct CorrectionEdit {
  std::string original;
  std::string replacement;
  bool operator==(const CorrectionEdit&) const = default;
};
struct TranscriptSegment {
  std::string text;
  double start = 0;  // seconds
  double end = 0;
  bool operator==(const TranscriptSegment&) const = default;
};

// The final result of a finished session.
struct FeedResult {
  std::string text;
  std::string detectedLanguage{};  // empty when unknown
  std::vector<CorrectionEdit> correctionEdits{};
  std::vector<TranscriptSegment> segments{};
  std::string correctionSessionId{};
  bool operator==(const FeedResult&) const = default;
};

template <class T>
using EngineResult = platform::async::Async<std::expected<T, QwenEngineError>>;

class STTEngine {
 public:
  using PartialSink = std::function<void(const StreamingUpdate&)>;
  virtual ~STTEngine() = default;

  // A blank or absent language detects it; otherwise it is trimmed, lower-cased and must be one of
  // the recognition languages (`unsupportedLanguage`). `hotwordStore` is a folder some engines read.
  virtual EngineResult<StreamingSession> createSession(std::string hotwordStore,
                                                       std::optional<std::string> language) = 0;
  // Receives every update the session produces; an unknown session is logged and ignored.
  virtual platform::async::Async<void> setPartialSink(StreamingSession session, PartialSink sink) = 0;
  // Appends samples and answers the resulting update (also given to the sink).
  virtual EngineResult<std::optional<StreamingUpdate>> feed(StreamingSession session, std::vector<float> samples) = 0;
  virtual EngineResult<std::optional<StreamingUpdate>> feedFinalizing(StreamingSession session,
                                                                      std::vector<float> samples) = 0;
  // Removes the session and answers its final result.
  virtual EngineResult<FeedResult> finish(StreamingSession session) = 0;
  // Forgets the session; unknown sessions are ignored.
  virtual platform::async::Async<void> abandonSession(StreamingSession session) = 0;
  // Gives the session the text before the caret; answers a status that begins with "used" or
  // "unused: ". Never fails.
  virtual platform::async::Async<std::string> setLeftContext(StreamingSession session, std::string text) = 0;
};

}  // namespace tamsel::engine::adapter
