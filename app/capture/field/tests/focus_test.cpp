// Focus capture and return on the in-memory desktop, the return's log of codes, and the cache of
// the frontmost application fed by activation notices.
#include <gtest/gtest.h>

#include "app/capture/field/focused_field_context.h"
#include "app/capture/field/frontmost_application.h"
#include "app/capture/field/tests/scripted_desk.h"
#include "platform/accessibility/accessibility_memory.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/async/main_queue.h"

namespace tamsel::app::field {
namespace {

namespace ax = platform::accessibility;
using testing::ScriptedAccessibility;
using testing::ScriptedWorkspace;

struct NotesAndMailDesk {
  platform::ManualClock clock;
  platform::sim::DeskWorld world{clock};
  std::int32_t self = world.launchApplication("org.tamsel.app", "Tamsel");
  std::int32_t notes = world.launchApplication("org.example.notes", "Notes");
  std::int32_t mail = world.launchApplication("org.example.mail", "Mail");
  std::int64_t draft = *world.addWindow(notes, "Draft", {0, 0, 800, 600});
  std::int64_t other = *world.addWindow(notes, "Other", {100, 100, 400, 300});
  std::int64_t body = *world.addField(draft, {.role = "AXTextArea", .value = {}, .placeholder = {}});
  std::int64_t title = *world.addField(other, {.value = {}, .placeholder = {}});
  std::int64_t inbox = *world.addField(*world.addWindow(mail, "Inbox", {0, 0, 500, 500}), {.value = {}, .placeholder = {}});
  ax::AccessibilityMemory access{world, self};
  ax::WorkspaceMemory workspace{world};
  std::vector<std::string> lines;
  AXContext context{access, workspace, {.text = [this](std::string_view line) { lines.emplace_back(line); }}};
};

TEST(FocusTarget, CapturedFocusComesBackAfterTheUserMovedOn) {
  NotesAndMailDesk desk;
  desk.world.focusField(desk.body);
  auto target = desk.context.axCaptureFocus(desk.notes);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->element, (ax::AXElementRef{ax::AXElementRef::Kind::field, desk.notes, desk.body}));
  EXPECT_EQ(target->window, (ax::AXElementRef{ax::AXElementRef::Kind::window, desk.notes, desk.draft}));
  EXPECT_FALSE(desk.context.axCaptureFocus(std::nullopt));

  desk.world.focusField(desk.title);  // another window of the same application
  desk.world.focusField(desk.inbox);  // then another application
  desk.context.axReturnFocus(desk.notes, target);
  EXPECT_EQ(desk.world.frontmostPid(), desk.notes);
  EXPECT_EQ(desk.world.focusedField(), desk.body);
  EXPECT_EQ(desk.world.windows().front().number, desk.draft);
  EXPECT_EQ(desk.lines.back(), "AXFOCUS: return pid=" + std::to_string(desk.notes) +
                                   " frontmost=0 activated=true raised=0 focused=0");
}

TEST(FocusTarget, ReturnLogsEveryStepWhateverItAnswered) {
  struct Case {
    const char* name;
    bool known;
    std::optional<AXFocusTarget> target;
    std::string expected;
  };
  const auto field = testing::fieldElement(77, 1);
  const Case cases[] = {
      {"target without a window", true, AXFocusTarget{field, std::nullopt},
       "AXFOCUS: return pid=77 frontmost=0 activated=true raised=- focused=0"},
      {"no target", true, std::nullopt, "AXFOCUS: return pid=77 frontmost=0 activated=true raised=- focused=-"},
      {"no such application", false, std::nullopt, "AXFOCUS: return pid=77 frontmost=0 activated=false raised=- focused=-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAccessibility access;
    ScriptedWorkspace workspace;
    if (c.known) workspace.running.push_back(testing::runningApplication(77));
    std::vector<std::string> lines;
    AXContext context(access, workspace, {.text = [&](std::string_view line) { lines.emplace_back(line); }});
    context.axReturnFocus(77, c.target);
    EXPECT_EQ(workspace.activations, std::vector<std::int32_t>{77});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.expected);
  }
  // On the desktop an unknown pid fails every write with the interface's code, and the line says so.
  NotesAndMailDesk desk;
  desk.context.axReturnFocus(999, std::nullopt);
  EXPECT_EQ(desk.lines.back(), "AXFOCUS: return pid=999 frontmost=-25202 activated=false raised=- focused=-");
}

TEST(FrontmostApplication, ServedFromActivationNoticesAfterTheFirstRead) {
  ScriptedWorkspace workspace;
  platform::MainQueue main;
  workspace.front = testing::runningApplication(11);
  FrontmostApplication frontmost(workspace, platform::session::deliverOn(main));
  EXPECT_EQ(frontmost.processIdentifier(), 11);
  workspace.front = testing::runningApplication(12);  // no notice: the cache holds
  EXPECT_EQ(frontmost.processIdentifier(), 11);
  EXPECT_EQ(workspace.frontmostReads, 1);

  workspace.announceActivation(13);
  main.runPending();
  EXPECT_EQ(frontmost.processIdentifier(), 13);
  workspace.announceActivation(std::nullopt);
  main.runPending();
  EXPECT_EQ(frontmost.processIdentifier(), std::nullopt);
  workspace.announceActivation(14);
  main.runPending();
  EXPECT_EQ(frontmost.processIdentifier(), 14);
  EXPECT_EQ(workspace.frontmostReads, 1);

  // The desktop's own activations reach it the same way.
  NotesAndMailDesk desk;
  desk.world.activate(desk.notes);
  FrontmostApplication desktop(desk.workspace, platform::session::deliverOn(main));
  EXPECT_EQ(desktop.processIdentifier(), desk.notes);
  desk.world.activate(desk.mail);
  main.runPending();
  EXPECT_EQ(desktop.processIdentifier(), desk.mail);
}

}  // namespace
}  // namespace tamsel::app::field
