// The desktop's activation of applications, on an in-process simulated desktop: only activations of
// this program become the application's own became-active notification.
#include "app/app/application_activation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/state/app_state.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/async/main_queue.h"
#include "platform/os/clock.h"
#include "platform/sim/desk_world.h"

namespace tamsel::app {
namespace {

namespace ax = platform::accessibility;
using Identity = ApplicationActivation::Identity;

struct Desk {
  platform::ManualClock clock;
  platform::sim::DeskWorld world{clock};
  std::int32_t self = world.launchApplication("org.tamsel.app", "Tamsel");
  std::int32_t notes = world.launchApplication("org.example.notes", "Notes");
  ax::WorkspaceMemory workspace{world};
  platform::MainQueue main;
  platform::session::RecordingNotificationCenter center;
  int reReads = 0;

  std::unique_ptr<ApplicationActivation> watch(Identity identity) {
    return std::make_unique<ApplicationActivation>(workspace, center, platform::session::deliverOn(main),
                                                   std::move(identity), [this] { ++reReads; });
  }
  // Activates `pid` and answers how many became-active notifications it brought.
  long activate(std::int32_t pid) {
    const auto before = becameActive();
    EXPECT_TRUE(world.activate(pid));
    main.runPending();
    return becameActive() - before;
  }
  long becameActive() const {
    return std::ranges::count(center.postedNames(), std::string(AppState::didBecomeActiveNotification));
  }
};

TEST(ApplicationActivation, OnlyThisProgramBecomingFrontmostIsAnnounced) {
  Desk desk;
  const auto watching = desk.watch({desk.self, "org.tamsel.app"});
  EXPECT_EQ(desk.activate(desk.notes), 0);
  EXPECT_EQ(desk.activate(desk.self), 1);
  EXPECT_EQ(desk.reReads, 1) << "the coordinator is told after the post";
  EXPECT_EQ(desk.activate(desk.notes), 0);
  EXPECT_EQ(desk.activate(desk.self), 1);
  EXPECT_EQ(desk.reReads, 2);
  EXPECT_EQ(desk.center.postedNames(), (std::vector<std::string>(2, std::string(AppState::didBecomeActiveNotification))))
      << "nothing else is posted";
}

TEST(ApplicationActivation, WithoutAPidTheBundleIdentifierNamesThisProgram) {
  Desk desk;
  const auto watching = desk.watch({0, "org.tamsel.app"});
  EXPECT_EQ(desk.activate(desk.notes), 0);
  EXPECT_EQ(desk.activate(desk.self), 1);
}

TEST(ApplicationActivation, BecomingActiveWithNoOrdinaryWindowVisibleAsksForTheMainWindow) {
  Desk desk;
  bool windowVisible = false;
  const auto watching = std::make_unique<ApplicationActivation>(
      desk.workspace, desk.center, platform::session::deliverOn(desk.main), Identity{desk.self, "org.tamsel.app"},
      nullptr, [&] { return windowVisible; });
  auto requests = [&] { return std::ranges::count(desk.center.postedNames(), std::string(AppState::openMainWindowRequest)); };
  EXPECT_EQ(desk.activate(desk.self), 1);
  EXPECT_EQ(requests(), 1) << "only panels (or nothing) on screen";
  EXPECT_EQ(desk.activate(desk.notes), 0);
  windowVisible = true;
  EXPECT_EQ(desk.activate(desk.self), 1);
  EXPECT_EQ(requests(), 1) << "a visible ordinary window: nothing more";
  EXPECT_EQ(desk.center.postedNames().front(), std::string(AppState::didBecomeActiveNotification)) << "the became-active post first";
}

TEST(ApplicationActivation, AGoneWatcherAnnouncesNothing) {
  Desk desk;
  auto watching = desk.watch({desk.self, "org.tamsel.app"});
  (void)desk.world.activate(desk.self);
  watching.reset();  // the notice is already queued
  desk.main.runPending();
  EXPECT_EQ(desk.becameActive(), 0);
  EXPECT_EQ(desk.activate(desk.notes), 0);
  EXPECT_EQ(desk.activate(desk.self), 0);
  EXPECT_EQ(desk.reReads, 0);
}

TEST(ApplicationActivation, WhichNoticesNameThisProgram) {
  namespace names = ax::WorkspaceNotifications;
  auto notice = [](std::string pid, std::string bundleID) {
    return platform::session::Notification{std::string(names::didActivateApplication),
                                           {{std::string(names::applicationKey), std::move(pid)},
                                            {std::string(names::bundleIdentifierKey), std::move(bundleID)}}};
  };
  struct Case {
    const char* what;
    Identity self;
    platform::session::Notification notice;
    bool names;
  };
  const Case cases[] = {
      {"its pid", {41, "org.tamsel.app"}, notice("41", "org.tamsel.app"), true},
      {"another copy of the program", {41, "org.tamsel.app"}, notice("42", "org.tamsel.app"), false},
      {"its pid under another name", {41, "org.tamsel.app"}, notice("41", "org.other"), true},
      {"a pid that is not a number", {41, "org.tamsel.app"}, notice("41x", "org.tamsel.app"), false},
      {"no pid", {41, "org.tamsel.app"}, platform::session::Notification{std::string(names::didActivateApplication), {}}, false},
      {"its name while its pid is unknown", {0, "org.tamsel.app"}, notice("7", "org.tamsel.app"), true},
      {"another name while its pid is unknown", {0, "org.tamsel.app"}, notice("7", "org.other"), false},
      {"an empty name matches nothing", {0, ""}, notice("7", ""), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplicationActivation::namesSelf(c.notice, c.self), c.names) << c.what;
}

}  // namespace
}  // namespace tamsel::app
