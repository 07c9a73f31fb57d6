#pragma once
// A session over a memory microphone at 16 kHz (each pushed block is one batch in the session's
// channel), the scripted engine, a recording presentation and a recorder, with its completions.
#include <memory>
#include <mutex>
#include <vector>

#include "app/capture/tests/capture_test_support.h"
#include "app/coordination/session.h"
#include "app/coordination/tests/session_test_support.h"
#include "ime-model/route/late_submit_decision_gate.h"

namespace tamsel::app::coordination::testing {

struct SessionRig {
  explicit SessionRig(int channels = 1) : memory(16000, channels) {}

  Session::Services services() {
    return Session::Services{
        memory.engine.get(),
        engine,
        &memory.clock,
        sink.logs(),
        &recorder,
        "/tmp/tamsel-hotwords",
        loudTracker,
        [this] { return contextWanted; },
        [this](std::optional<field::InsertionContext> context, std::string bound) -> Async<field::LeftContextGate::Decision> {
          std::lock_guard lock(mutex);
          std::string before = "none";
          if (context) before = context->before;
          decided.emplace_back(before, bound);
          co_return decision;
        },
        [this] { return dictationsRecorded; },
        [this](const std::optional<std::string>& id) { return commitOnly && id; },
        journal};
  }
  Session::Parameters parameters() {
    Session::Parameters p;
    p.id = platform::Uuid::random();
    p.targetApp.bundleID = "org.gnome.TextEditor";
    p.targetApp.pid = 4242;
    p.textPresentation = presentation;
    p.onComplete = [this](const SessionResult& result) {
      std::lock_guard lock(mutex);
      results.push_back(result);
    };
    p.onUndelivered = [this](const std::string& text) {
      std::lock_guard lock(mutex);
      undelivered.push_back(text);
    };
    // The coordinator's closure over a real late-submit gate, opened when the session starts.
    p.sealLateSubmitDecision = [this](platform::Uuid id, bool) -> Async<std::optional<bool>> {
      std::lock_guard lock(mutex);
      if (!withGate) co_return std::nullopt;
      co_return gate.seal(id);
    };
    {
      std::lock_guard lock(mutex);
      gate.begin(p.id, false);
    }
    return p;
  }
  // A Return pressed while the session finalizes.
  void pressReturn(const platform::Uuid& id) {
    std::lock_guard lock(mutex);
    gate.handleEnter(id);
  }
  std::vector<std::string> undeliveredTexts() const {
    std::lock_guard lock(mutex);
    return undelivered;
  }
  std::shared_ptr<Session> make() { return make(parameters()); }
  std::shared_ptr<Session> make(Session::Parameters p) { return Session::make(services(), std::move(p)); }

  std::vector<SessionResult> completed() const {
    std::lock_guard lock(mutex);
    return results;
  }
  std::vector<reports::DictationRecorder::Completion> recordings() const {
    std::lock_guard lock(mutex);
    return recorded;
  }
  void push(const std::vector<float>& batch) { memory.push(batch, batch.size()); }

  capture::testing::MemoryEngine memory;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<RecordingPresentation> presentation = std::make_shared<RecordingPresentation>();
  LogSink sink;
  mutable std::mutex mutex;
  std::vector<SessionResult> results;
  std::vector<std::string> undelivered;
  ime_model::LateSubmitDecisionGate gate;
  bool withGate = true;
  bool contextWanted = false;
  bool dictationsRecorded = false;
  bool commitOnly = false;
  std::shared_ptr<const bridge::DeliveryJournal> journal;  // none unless a test keeps one
  field::LeftContextGate::Decision decision = field::LeftContextGate::Unknown{"not a text role; "};
  std::vector<std::pair<std::string, std::string>> decided;  // (text before the caret, bound client)
  std::vector<reports::DictationRecorder::Completion> recorded;
  reports::DictationRecorder recorder{sink.logs().text, [this](const reports::DictationRecorder::Completion& c) {
                                        std::lock_guard lock(mutex);
                                        recorded.push_back(c);
                                      }};
};

}  // namespace tamsel::app::coordination::testing
