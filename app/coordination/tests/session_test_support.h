#pragma once
// Test support of the dictation session: a scripted speech engine, a recording text presentation,
// a frame scorer that calls loud frames speech, the logs a session writes, and waits on conditions.
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>


#include "app/bridge/text_presentation.h"
#include "app/coordination/session_logs.h"
#include "engine/adapter/stt_engine.h"
#include "engine/vad/frame_scorer.h"
#include "engine/vad/voice_activity_tracker.h"
#include "platform/async/continuation.h"
#include "platform/async/task.h"
#include "platform/testing/eventually.h"

namespace tamsel::app::coordination::testing {

using platform::async::Async;
using engine::adapter::EngineResult;
using engine::adapter::FeedResult;
using engine::adapter::QwenEngineError;
using engine::adapter::StreamingSession;
using engine::adapter::StreamingUpdate;

using ::tamsel::platform::testing::eventually;

// Runs an async operation as a task on the pool and waits for its value.
template <class T>
T run(Async<T> operation) {
  return platform::async::detached(std::move(operation)).wait();
}

// The logs of one session, kept in memory.
struct LogSink {
  mutable std::mutex mutex;
  std::vector<std::string> text;
  std::vector<std::string> unified;

  SessionLogs logs(bool keepText = false) {
    return SessionLogs{[this](std::string_view line) {
                         std::lock_guard lock(mutex);
                         text.emplace_back(line);
                       },
                       [this](SessionLogs::Level level, std::string_view line) {
                         std::lock_guard lock(mutex);
                         unified.push_back(std::string(level == SessionLogs::Level::error ? "error " : "info ") +
                                           std::string(line));
                       },
                       keepText};
  }
  std::vector<std::string> textLines() const {
    std::lock_guard lock(mutex);
    return text;
  }
  std::vector<std::string> unifiedLines() const {
    std::lock_guard lock(mutex);
    return unified;
  }
  // The text-log lines that begin with `head`.
  std::vector<std::string> linesStartingWith(std::string_view head) const {
    std::vector<std::string> found;
    for (const auto& line : textLines())
      if (line.starts_with(head)) found.push_back(line);
    return found;
  }
};

// Frames whose largest sample reaches 0.05 are speech (score 1), all others silence (score 0).
class LoudFrameScorer final : public engine::FrameScorer {
 public:
  float predict(std::span<const float> frame) override {
    float peak = 0;
    for (float x : frame) peak = std::max(peak, std::abs(x));
    return peak >= 0.05f ? 1.0f : 0.0f;
  }
  void reset() override {}
};
inline std::optional<engine::VoiceActivityTracker> loudTracker() {
  return engine::VoiceActivityTracker(std::make_unique<LoudFrameScorer>());
}

// A batch of speech (0.5) or silence (0).
inline std::vector<float> speech(std::size_t n) { return std::vector<float>(n, 0.5f); }
inline std::vector<float> silence(std::size_t n) { return std::vector<float>(n, 0.0f); }

inline StreamingUpdate partialUpdate(std::string text, std::int64_t frozenUTF16 = 0) {
  StreamingUpdate update;
  update.text = std::move(text);
  update.frozenUTF16 = frozenUTF16;
  return update;
}

// A speech engine that answers from a script and records every call.
class ScriptedEngine final : public engine::adapter::STTEngine {
 public:
  struct Call {
    std::string name;  // "createSession", "feed", "feedFinalizing", "finish", "abandonSession", "setLeftContext", "setPartialSink"
    std::string session{};
    std::size_t samples = 0;
    std::string text{};  // language or left-context text
  };

  // The update a feed answers, from the samples fed so far (none: no update).
  std::function<std::optional<StreamingUpdate>(std::size_t fedSoFar)> update = [](std::size_t fed) {
    return fed > 0 ? std::optional<StreamingUpdate>(partialUpdate("hello")) : std::nullopt;
  };
  FeedResult result{"hello world", "en", {}, {}, ""};
  std::optional<QwenEngineError> feedError;
  std::optional<QwenEngineError> finishError;
  std::string leftContextStatus = "used: scripted";

  EngineResult<StreamingSession> createSession(std::string, std::optional<std::string> language) override {
    record({"createSession", "", 0, language.value_or("")});
    bool hold;
    {
      std::lock_guard lock(mutex);
      hold = std::exchange(holdNextCreate, false);
    }
    if (hold) {
      co_await platform::async::withCheckedContinuation<void>([this](platform::async::CheckedContinuation<void> c) {
        std::lock_guard lock(mutex);
        heldCreate.emplace(std::move(c));
      });
    }
    if (language) {
      std::string code;
      for (char c : *language)
        if (c != ' ') code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!code.empty() && code != "en" && code != "de")
        co_return std::unexpected(QwenEngineError{QwenEngineError::Kind::unsupportedLanguage, "Unsupported language: " + code});
    }
    std::lock_guard lock(mutex);
    const std::string id = "rec-" + std::to_string(++sessions);
    open.push_back(id);
    co_return StreamingSession{id};
  }
  Async<void> setPartialSink(StreamingSession session, PartialSink sink) override {
    record({"setPartialSink", session.id});
    std::lock_guard lock(mutex);
    sinks[session.id] = std::move(sink);
    co_return;
  }
  EngineResult<std::optional<StreamingUpdate>> feed(StreamingSession session, std::vector<float> samples) override {
    co_return answerFeed("feed", session, samples);
  }
  EngineResult<std::optional<StreamingUpdate>> feedFinalizing(StreamingSession session, std::vector<float> samples) override {
    co_return answerFeed("feedFinalizing", session, samples);
  }
  EngineResult<FeedResult> finish(StreamingSession session) override {
    record({"finish", session.id});
    std::lock_guard lock(mutex);
    std::erase(open, session.id);
    if (finishError) co_return std::unexpected(*finishError);
    co_return result;
  }
  Async<void> abandonSession(StreamingSession session) override {
    record({"abandonSession", session.id});
    std::lock_guard lock(mutex);
    std::erase(open, session.id);
    co_return;
  }
  Async<std::string> setLeftContext(StreamingSession session, std::string text) override {
    record({"setLeftContext", session.id, 0, text});
    std::lock_guard lock(mutex);
    if (fed[session.id] > 0) co_return std::string("unused: audio already fed");
    co_return leftContextStatus;
  }

  // The next createSession waits until releaseCreate(), as an engine busy on its own executor.
  void holdCreate() {
    std::lock_guard lock(mutex);
    holdNextCreate = true;
  }
  bool createHeld() const {
    std::lock_guard lock(mutex);
    return heldCreate.has_value();
  }
  void releaseCreate() {
    std::optional<platform::async::CheckedContinuation<void>> waiter;
    {
      std::lock_guard lock(mutex);
      waiter = std::exchange(heldCreate, std::nullopt);
    }
    if (waiter) waiter->resume();
  }

  std::vector<Call> callsSnapshot() const {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::vector<std::string> callNames() const {
    std::vector<std::string> names;
    for (const auto& call : callsSnapshot())
      if (call.name != "setPartialSink") names.push_back(call.name);
    return names;
  }
  std::vector<std::string> openSessions() const {
    std::lock_guard lock(mutex);
    return open;
  }
  std::vector<float> fedSamples() const {
    std::lock_guard lock(mutex);
    return allSamples;
  }

 private:
  std::expected<std::optional<StreamingUpdate>, QwenEngineError> answerFeed(const std::string& name, const StreamingSession& session,
                                                                             const std::vector<float>& samples) {
    record({name, session.id, samples.size()});
    PartialSink sink;
    std::optional<StreamingUpdate> answer;
    {
      std::lock_guard lock(mutex);
      if (feedError) return std::unexpected(*feedError);
      fed[session.id] += samples.size();
      allSamples.insert(allSamples.end(), samples.begin(), samples.end());
      answer = update(fed[session.id]);
      if (auto found = sinks.find(session.id); found != sinks.end()) sink = found->second;
    }
    if (answer && sink) sink(*answer);
    return answer;
  }
  void record(Call call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }

  mutable std::mutex mutex;
  std::vector<Call> calls;
  std::vector<std::string> open;
  std::map<std::string, PartialSink> sinks;
  std::map<std::string, std::size_t> fed;
  std::vector<float> allSamples;
  int sessions = 0;
  bool holdNextCreate = false;
  std::optional<platform::async::CheckedContinuation<void>> heldCreate;
};

// One kind of presentation call that, once armed, waits on its next call until the test lets it go.
class CallHold {
 public:
  void arm() {
    std::lock_guard lock(mutex);
    armed = true;
  }
  bool held() const {
    std::lock_guard lock(mutex);
    return waiter.has_value();
  }
  void release() {
    std::optional<platform::async::CheckedContinuation<void>> held;
    {
      std::lock_guard lock(mutex);
      held = std::exchange(waiter, std::nullopt);
    }
    if (held) held->resume();
  }
  // Where the call passes: waits when armed.
  Async<void> pass() {
    bool wait;
    {
      std::lock_guard lock(mutex);
      wait = std::exchange(armed, false);
    }
    if (!wait) co_return;
    co_await platform::async::withCheckedContinuation<void>([this](platform::async::CheckedContinuation<void> c) {
      std::lock_guard lock(mutex);
      waiter.emplace(std::move(c));
    });
  }

 private:
  mutable std::mutex mutex;
  bool armed = false;
  std::optional<platform::async::CheckedContinuation<void>> waiter;
};

// A text presentation that logs every call with its arguments and answers the terminal
// operations from a script. A deferred answer holds the call until the test answers it.
class RecordingPresentation final : public bridge::TextPresentation {
 public:
  enum class Answer { accepted, rejected, uncertain, deferred };

  std::string boundText = "org.gnome.TextEditor";
  std::deque<Answer> commitAnswers;   // beginCommitText, in order; accepted when empty
  std::deque<Answer> resolveAnswers;  // resolveSubmit
  std::deque<Answer> clearAnswers;    // clearMarkedText, stopDictating, abandonRoute

  Async<void> setMarkedText(capture::LiveText text, std::uint32_t budget) override {
    record("setMarkedText(" + text.text + "," + std::to_string(text.frozenUTF16) + "," + std::to_string(budget) + ")");
    co_await markedTextHold.pass();
  }
  Async<std::string> setPhase(common::ImePhase phase, platform::Uuid) override {
    record(std::string("setPhase(") + (phase == common::ImePhase::dictating ? "dictating" : "finalizing") + ")");
    co_await phaseHold.pass();
    co_return boundText;
  }
  // The next setPhase waits until releasePhase().
  void holdPhase() { phaseHold.arm(); }
  bool phaseHeld() const { return phaseHold.held(); }
  void releasePhase() { phaseHold.release(); }
  // The next setMarkedText (recorded at once) waits until markedTextHold.release().
  CallHold markedTextHold;
  Async<void> setSubmitPending(bool pending) override {
    record(std::string("setSubmitPending(") + (pending ? "true" : "false") + ")");
    co_return;
  }
  Async<void> setInsertionContext(std::string before, std::string after, std::optional<std::int64_t> caret) override {
    recordContext(before, after, caret);
    co_return;
  }
  Async<void> setAudioLevel(float) override {
    std::lock_guard lock(mutex);
    ++levels;
    co_return;
  }
  Async<bool> beginCommitText(std::string text, platform::Uuid operationID, platform::Uuid, bool submit,
                              std::uint32_t returnDelayMs) override {
    {
      std::lock_guard lock(mutex);
      lastOperation = operationID;
    }
    record("beginCommitText(" + text + "," + (submit ? "submit" : "nosubmit") + "," + std::to_string(returnDelayMs) + ")");
    co_return co_await answer(commitAnswers);
  }
  Async<bool> resolveSubmit(platform::Uuid operationID, platform::Uuid, bool submit) override {
    record(std::string("resolveSubmit(") + (submit ? "true" : "false") + (operationID == operation() ? ",same" : ",other") + ")");
    co_return co_await answer(resolveAnswers);
  }
  Async<void> upgradeSubmit(platform::Uuid operationID, platform::Uuid) override {
    record(std::string("upgradeSubmit(") + (operationID == operation() ? "same" : "other") + ")");
    co_return;
  }
  Async<bool> clearMarkedText(platform::Uuid) override {
    record("clearMarkedText");
    co_return co_await answer(clearAnswers);
  }
  Async<bool> stopDictating(platform::Uuid) override {
    record("stopDictating");
    co_return co_await answer(clearAnswers);
  }
  Async<bool> abandonRoute(platform::Uuid) override {
    record("abandonRoute");
    co_return co_await answer(clearAnswers);
  }
  // Whether a commit held by a deferred answer never left: taken back, it is answered false.
  bool commitUnsent = false;
  Async<bool> withdrawUnsentCommit(platform::Uuid) override {
    record("withdrawUnsentCommit");
    if (!commitUnsent) co_return false;
    answerDeferred(false);
    co_return true;
  }

  std::vector<std::string> callsSnapshot() const {
    std::lock_guard lock(mutex);
    return calls;
  }
  // Answers the oldest deferred call.
  bool answerDeferred(bool value) {
    std::optional<platform::async::CheckedContinuation<bool>> waiter;
    {
      std::lock_guard lock(mutex);
      if (deferred.empty()) return false;
      waiter.emplace(std::move(deferred.front()));
      deferred.pop_front();
    }
    waiter->resume(value);
    return true;
  }
  std::size_t deferredCount() const {
    std::lock_guard lock(mutex);
    return deferred.size();
  }
  int levelCount() const {
    std::lock_guard lock(mutex);
    return levels;
  }
  platform::Uuid operation() const {
    std::lock_guard lock(mutex);
    return lastOperation;
  }

 private:
  Async<bool> answer(std::deque<Answer>& script) {
    Answer next = Answer::accepted;
    {
      std::lock_guard lock(mutex);
      if (!script.empty()) {
        next = script.front();
        script.pop_front();
      }
    }
    if (next != Answer::deferred) co_return next == Answer::accepted;
    co_return co_await platform::async::withCheckedContinuation<bool>([this](platform::async::CheckedContinuation<bool> c) {
      std::lock_guard lock(mutex);
      deferred.push_back(std::move(c));
    });
  }
  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  void recordContext(const std::string& before, const std::string& after, std::optional<std::int64_t> caret) {
    record("setInsertionContext(" + before + "|" + after + "|" + (caret ? std::to_string(*caret) : "none") + ")");
  }

  mutable std::mutex mutex;
  std::vector<std::string> calls;
  std::deque<platform::async::CheckedContinuation<bool>> deferred;
  CallHold phaseHold;
  platform::Uuid lastOperation;
  int levels = 0;
};

}  // namespace tamsel::app::coordination::testing
