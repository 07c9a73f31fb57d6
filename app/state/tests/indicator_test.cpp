// The pill and the parked overlay follow each snapshot's live session: begin, update, hand-over,
// end with its dismissal, tear-down, overlay show and hide.
#include "app/state/tests/state_test_support.h"

namespace tamsel::app::testing {
namespace {

using Strings = std::vector<std::string>;
using S = DictationSessionState;

DictationSession session(std::uint8_t n, DictationSessionState state, std::optional<std::int32_t> pid = 501,
                         bool presented = true, SessionRouteState route = SessionRouteState::active) {
  DictationSession made{sid(n), state, std::nullopt, DictationTarget{pid, "org.example.Notes", "Notes"}, std::nullopt,
                        std::nullopt};
  if (presented) {
    made.presentation = SessionPresentation{};
    made.presentation->routeState = route;
  }
  return made;
}

class IndicatorTest : public StateFixture {
 protected:
  void SetUp() override {
    indicator.nameOf = [](const DictationSessionID& id) { return shortName(id.rawValue); };
    state = makeState();
    textLines.clear();  // the start-up's lines
    facade->start();
    driven.settle();
  }
  // Applies the changes (each a session, or a removal) and gives the controller calls of the last.
  Strings step(std::vector<std::variant<DictationSession, std::uint8_t>> changes) {
    for (auto& change : changes) {
      indicator.calls.clear();
      overlay.calls.clear();
      if (auto* changed = std::get_if<DictationSession>(&change))
        backend->send(RuntimeEvent::SessionChanged{*changed});
      else
        backend->send(RuntimeEvent::SessionRemoved{sid(std::get<std::uint8_t>(change))});
      driven.settle();
    }
    Strings calls = indicator.calls;
    calls.insert(calls.end(), overlay.calls.begin(), overlay.calls.end());
    return calls;
  }
  std::shared_ptr<AppState> state;
};

TEST_F(IndicatorTest, ThePillFollowsTheLiveSession) {
  struct Step {
    const char* name;
    std::vector<std::variant<DictationSession, std::uint8_t>> changes;
    bool ending = false;  // the pill runs an end animation before the step
    Strings calls;
  };
  const std::vector<Step> steps = {
      {"unpresented sessions begin nothing", {session(9, S::listening(), 501, false)}, false, {"hide"}},
      {"begin", {session(1, S::listening())}, false, {"begin s1", "hide"}},
      {"update", {session(1, S::listening())}, false, {"update s1", "hide"}},
      {"hand-over in the same process", {session(1, S::finalizing()), session(2, S::listening())}, false,
       {"monitor s2", "update s2", "hide"}},
      {"other process: begun afresh",
       {session(1, S::committed()), session(2, S::finalizing()), session(3, S::listening(), 502)}, false,
       {"begin s3", "hide"}},
      {"ending: begun afresh",
       {session(2, S::committed()), session(3, S::finalizing(), 502), session(4, S::listening(), 502)}, true,
       {"begin s4", "hide"}},
      {"parked: torn down, overlay shown",
       {session(4, S::listening(), 502, true, SessionRouteState::parked)}, false, {"tearDown", "show"}},
      {"active again: overlay hidden, begun", {session(4, S::listening(), 502)}, false, {"begin s4", "hide"}},
      {"finished: ended", {session(9, S::cancelled(), 501, false), session(1, S::committed()), session(2, S::committed()),
                           session(3, S::committed()), session(4, S::committed())}, false,
       {"end s4 completed", "hide"}},
  };
  for (const Step& s : steps) {
    indicator.ending = s.ending;
    EXPECT_EQ(step(s.changes), s.calls) << s.name;
  }
  EXPECT_EQ(textLines, Strings{"INDICATOR CONTINUE: session=" + sessionUuid(1).uuidString().substr(0, 8) + " -> " +
                               sessionUuid(2).uuidString().substr(0, 8)});
}

TEST_F(IndicatorTest, AnEndedPillIsDismissedByItsSessionsOutcome) {
  struct Case {
    std::variant<DictationSession, std::uint8_t> outcome;
    Strings calls;
  };
  const Case cases[] = {
      {session(1, S::committed()), {"end s1 completed", "hide"}},
      {session(1, S::cancelled()), {"end s1 cancelled", "hide"}},
      {session(1, S::abandoned()), {"end s1 cancelled", "hide"}},
      {session(1, S::failed("no audio")), {"end s1 failed", "hide"}},
      {std::uint8_t{1}, {"end s1 cancelled", "hide"}},
      {session(1, S::listening(), 501, false), {"hide"}},  // still live without a presentation: stays
  };
  for (const Case& c : cases) {
    step({session(1, S::listening())});
    indicator.session = sid(1);
    EXPECT_EQ(step({c.outcome}), c.calls);
    step({std::uint8_t{1}});
    indicator.session.reset();
  }
}

TEST_F(IndicatorTest, TheContentComesFromThePresentation) {
  auto live = session(1, S::finalizing());
  live.presentation->indicatorPhase = SessionIndicatorPhase::finalizing;
  live.presentation->submitPending = true;
  live.presentation->frequencyLevels = {0.1f, 0.2f, 0.3f};
  live.presentation->caret = ScreenCaret{{10, 20, 2, 16}, ScreenCaretSource::fieldFrame, ScreenRect{0, 0, 300, 40}};
  step({live});
  ASSERT_TRUE(indicator.lastContent);
  EXPECT_EQ(indicator.lastContent->phase, (DictationIndicatorPhase{DictationIndicatorPhase::Kind::finalizing, true}));
  EXPECT_EQ(indicator.lastContent->caretSource, "field-frame");
  EXPECT_EQ(indicator.lastContent->caretRect, (ScreenRect{10, 20, 2, 16}));
  EXPECT_EQ(indicator.lastContent->fieldRect, (ScreenRect{0, 0, 300, 40}));
  EXPECT_EQ(indicator.lastContent->frequencyLevels.high, 0.3f);

  live.presentation->caret.reset();
  step({live});
  EXPECT_FALSE(indicator.lastContent->caretRect);
  EXPECT_FALSE(indicator.lastContent->caretSource);
  EXPECT_FALSE(indicator.lastContent->fieldRect);
}

}  // namespace
}  // namespace tamsel::app::testing
