#pragma once
// One dictation through a SessionRig: started, its route active, live text shown, then ended by
// the test, with the presentation's calls after the live text.
#include "app/coordination/tests/session_rig.h"

namespace tamsel::app::coordination::testing {

struct Dictation {
  explicit Dictation(std::function<void(SessionRig&, Session::Parameters&)> setUp = {}) {
    auto p = rig.parameters();
    if (setUp) setUp(rig, p);
    id = p.id;
    {
      std::lock_guard lock(rig.mutex);
      rig.gate.begin(id, false);  // the id may have changed
    }
    session = rig.make(p);
    run(session->start("en", 200));
  }
  // The route becomes active and the first partial is shown.
  void speak(const std::string& shown = "setMarkedText(hello,0,200)") {
    run(session->routeDidBecomeActive(field::InsertionContext{"Dear ", "", std::nullopt, false, 5, 5, 0, 5}));
    rig.push(speech(1600));
    EXPECT_TRUE(eventually([&] { return has(shown); })) << shown;
    baseline = rig.presentation->callsSnapshot().size();
  }
  // Starts the end; the next batch shows the request to capture.
  platform::async::Task<void> end(capture::EndMode mode) {
    auto task = platform::async::detached(session->end(mode, nullptr));
    EXPECT_TRUE(eventually([&] { return session->drainSignal()->get().has_value(); }));
    rig.push(silence(1024));
    return task;
  }
  bool has(const std::string& call) const {
    const auto calls = rig.presentation->callsSnapshot();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  std::vector<std::string> callsAfterSpeech() const {
    const auto calls = rig.presentation->callsSnapshot();
    return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(std::min(baseline, calls.size())), calls.end());
  }
  bool completed() const { return !rig.completed().empty(); }

  SessionRig rig;
  platform::Uuid id;
  std::shared_ptr<Session> session;
  std::size_t baseline = 0;
};

}  // namespace tamsel::app::coordination::testing
