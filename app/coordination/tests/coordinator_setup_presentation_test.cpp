// Onboarding's listening step: a dictation into this application goes to a SetupPresentation, which
// needs no input method (not even an enabled one), and what it heard is played back once committed.
#include <gtest/gtest.h>

#include "app/coordination/resident_coordinator.h"
#include "app/coordination/setup_presentation.h"
#include "app/coordination/tests/coordinator_rig.h"

namespace tamsel::app::coordination {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Completion = TamselManagedSessionCompletion;
using Event = TamselResidentCoordinatorEvent;

TEST(CoordinatorSetupPresentation, APracticeDictationSkipsTheInputMethodAndIsPlayedBack) {
  CoordinatorRig rig;
  rig.imeEnabled = false;
  const auto own = rig.world.launchApplication("org.tamsel.Tamsel", "Tamsel");
  const auto practiceField = *rig.world.addField(*rig.world.addWindow(own, "Setup", {0, 0, 400, 300}), {});
  rig.world.focusField(practiceField);
  rig.make([](ResidentDictationCoordinator::Setup& setup) { setup.setupHearing = [] { return true; }; });
  auto starting = platform::async::spawn(rig.main.executor(), rig.coordinator->start());
  ASSERT_TRUE(rig.main.runUntil([&] { return starting.isFinished(); }));

  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  const auto live = rig.coordinator->hotkeyState().session();
  ASSERT_TRUE(live) << "an input method that is not enabled does not refuse the practice";
  const auto session = *live;
  ASSERT_TRUE(session->textPresentation());
  EXPECT_TRUE(SetupPresentation::is(*session->textPresentation()));
  ASSERT_TRUE(rig.drive([&] {
    rig.devices->push("mic", rig.speechBlock);
    return !rig.sink.linesStartingWith("IME ROUTE: target=org.tamsel.Tamsel").empty();
  }));
  EXPECT_TRUE(rig.sink.linesStartingWith("IME ROUTE: target=org.tamsel.Tamsel")[0].find(" bound=org.tamsel.Tamsel ") !=
              std::string::npos);
  rig.advance(310ms);
  ASSERT_EQ(rig.coordinator->hotkeyState().which(), Case::pushToTalk);
  EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption)));  // the release shares its press's answer
  const auto completion = rig.completion(session->id());
  ASSERT_TRUE(completion);
  EXPECT_EQ(*completion, (Completion{Completion::Committed{session->id(), "hello world", false}}));

  ASSERT_TRUE(rig.drive([&] { return rig.eventsOf<Event::InputCheck>().size() == 2; }));
  std::vector<InputCheckPhase> phases;
  for (const auto& event : rig.eventsOf<Event::InputCheck>()) phases.push_back(event.phase);
  EXPECT_EQ(phases, (std::vector<InputCheckPhase>{InputCheckPhase::playing, InputCheckPhase::finished}));
  const auto played = rig.output.played();
  ASSERT_EQ(played.size(), 1u);
  const auto heard = rig.sink.linesStartingWith("SESSION wav-hash: id=" + shortID(session->id()));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_NE(heard[0].find(" samples=" + std::to_string(played[0].samples.size()) + " "), std::string::npos)
      << "what it heard is what plays: " << heard[0];

  EXPECT_TRUE(rig.presentation->callsSnapshot().empty()) << "nothing went to the input method";
  const auto notices = rig.notifications.postedNames();
  EXPECT_EQ(std::count(notices.begin(), notices.end(), std::string(ResidentDictationCoordinator::inputMethodNeedsApprovalNotification)), 0);
}

// Outside the listening step a dictation into this application goes through the input method, and
// records for a report exactly when the key window's first responder says so; other targets never do.
TEST(CoordinatorSetupPresentation, OnlyThisApplicationsReportViewsRecordForAReport) {
  struct Row {
    bool ownApplication;
    bool responderRecords;
    bool forReport;
  };
  for (const Row row : {Row{true, true, true}, Row{true, false, false}, Row{false, true, false}}) {
    SCOPED_TRACE(std::string(row.ownApplication ? "own" : "other") + (row.responderRecords ? " recording view" : " plain view"));
    CoordinatorRig rig;
    if (row.ownApplication) {
      const auto own = rig.world.launchApplication("org.tamsel.Tamsel", "Tamsel");
      rig.world.focusField(*rig.world.addField(*rig.world.addWindow(own, "Scratchpad", {0, 0, 400, 300}), {}));
    }
    rig.make([&](ResidentDictationCoordinator::Setup& setup) {
      setup.firstResponderRecordsForReport = [&row] { return row.responderRecords; };
    });
    auto starting = platform::async::spawn(rig.main.executor(), rig.coordinator->start());
    ASSERT_TRUE(rig.main.runUntil([&] { return starting.isFinished(); }));
    EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
    const auto session = rig.speaking();
    ASSERT_TRUE(session);
    EXPECT_FALSE(SetupPresentation::is(*session->textPresentation()));
    EXPECT_EQ(rig.sink.linesStartingWith("DICTREC: ").size(), row.forReport ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tamsel::app::coordination
