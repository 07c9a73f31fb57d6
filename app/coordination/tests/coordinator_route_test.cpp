// The launch's route report: a route that bound no client stays unclaimed until its session
// completes, and an application open since before the input method started is named after 1.5 s.
#include <gtest/gtest.h>

#include "app/coordination/resident_coordinator.h"
#include "app/coordination/tests/coordinator_rig.h"

namespace tamsel::app::coordination {
namespace {

using namespace testing;

struct RouteRow {
  const char* name;
  std::string bound;
  bool openBefore;
  bool completeBeforeWait;
  std::vector<std::string> lines;  // the "IME " lines of the text log, in order
  bool relaunchNotice;
};

void PrintTo(const RouteRow& row, std::ostream* out) { *out << row.name; }

class RouteReport : public ::testing::TestWithParam<RouteRow> {};

TEST_P(RouteReport, TheRouteIsReportedAndAnUnboundOneWaitsForAClient) {
  const auto& row = GetParam();
  CoordinatorRig rig;
  rig.presentation->boundText = row.bound;
  rig.openBeforeInputMethod = row.openBefore;
  rig.activatedSelection = true;
  auto& coordinator = rig.started();
  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  const auto session = rig.speaking();
  ASSERT_TRUE(session);
  EXPECT_EQ(coordinator.routeUnclaimed(session->id()), row.bound.empty());
  if (row.completeBeforeWait) {
    coordinator.scheduleEnd(session, ResidentDictationCoordinator::SessionEndAction::cancel());
    ASSERT_TRUE(rig.completion(session->id()));
    ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(session->id()); }));
  }
  rig.advance(ResidentDictationCoordinator::reopenWait);

  std::vector<std::string> lines;
  for (const auto& line : rig.sink.textLines())
    if (line.starts_with("IME ")) lines.push_back(line);
  std::vector<std::string> expected;
  for (auto line : row.lines) {
    if (auto at = line.find("PID"); at != std::string::npos) line.replace(at, 3, std::to_string(rig.editor));
    expected.push_back(line);
  }
  EXPECT_EQ(lines, expected);
  std::vector<platform::session::UserInfo> notices;
  for (const auto& notice : rig.notifications.posted())
    if (notice.name == ResidentDictationCoordinator::inputMethodNeedsAppRelaunchNotification) notices.push_back(notice.userInfo);
  if (row.relaunchNotice) {
    EXPECT_EQ(notices, (std::vector<platform::session::UserInfo>{{{"app", "Editor"}}}));
  } else {
    EXPECT_TRUE(notices.empty());
  }
}

const RouteRow routeRows[] = {
    {"Bound", "org.gnome.TextEditor", true, false,
     {"IME ROUTE: target=org.example.editor pid=PID openBeforeInputMethod=true bound=org.gnome.TextEditor previousExit=crashed"},
     false},
    {"UnboundInAnAppOpenBefore", "", true, false,
     {"IME ROUTE: target=org.example.editor pid=PID openBeforeInputMethod=true bound=<none> previousExit=crashed",
      "IME ACTIVATE: forgetting the selection (a route bound no client)",
      "IME ROUTE: no client in Editor yet, open since before Tamsel Input started (previousExit=crashed); the route waits for one",
      "IME ROUTE: still no client in Editor"},
     true},
    {"UnboundAndCompletedBeforeTheWait", "", true, true,
     {"IME ROUTE: target=org.example.editor pid=PID openBeforeInputMethod=true bound=<none> previousExit=crashed",
      "IME ACTIVATE: forgetting the selection (a route bound no client)",
      "IME ROUTE: no client in Editor yet, open since before Tamsel Input started (previousExit=crashed); the route waits for one"},
     false},
    {"UnboundInAnAppOpenedLater", "", false, false,
     {"IME ROUTE: target=org.example.editor pid=PID openBeforeInputMethod=false bound=<none> previousExit=crashed",
      "IME ACTIVATE: forgetting the selection (a route bound no client)"},
     false},
};

INSTANTIATE_TEST_SUITE_P(Routes, RouteReport, ::testing::ValuesIn(routeRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamsel::app::coordination
