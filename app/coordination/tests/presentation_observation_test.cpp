// Presentation observation on the simulated desktop in memory (the Accessibility twin over a
// DeskWorld, the real field reader) with a ManualClock and a recording event sink: first ticks,
// switching applications, the input method's rectangle and its freshness, the screen test, the
// one-line-high lowering and the terminal estimate.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/capture/field/atspi_geometry.h"
#include "app/coordination/presentation_observation.h"
#include "platform/accessibility/accessibility_memory.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/async/main_actor.h"
#include "platform/session/notification.h"
#include "platform/sim/desk_world.h"

namespace tamsel::app::coordination {
namespace {

using namespace std::chrono_literals;
using Event = TamselResidentCoordinatorEvent;
using Phase = SessionIndicatorPhase;

TargetApp editorTarget(std::int32_t pid) {
  TargetApp target;
  target.pid = pid;
  target.bundleID = "org.example.editor";
  target.name = "Editor";
  return target;
}

struct ObservationTest : ::testing::Test {
  static constexpr std::int32_t ownPid = 4242;

  ObservationTest() {
    world.setTrusted(ownPid, true);
    presentations.insert(id, SessionPresentation{});
  }
  // The loops, cancelled, and the retired ones end on the main queue before it goes.
  ~ObservationTest() override {
    auto loops = observation.takeAll();
    for (const auto& loop : loops) loop.cancel();
    loops.insert(loops.end(), retired.begin(), retired.end());
    EXPECT_TRUE(main.runUntil([&] {
      return std::all_of(loops.begin(), loops.end(), [](const platform::async::Task<void>& loop) { return loop.isFinished(); });
    }));
  }

  // A focused field of the editor, its caret after `value` (top-left frame as given).
  std::int64_t focus(std::u16string value, platform::sim::Rect frame = {40, 100, 400, 24}, std::int32_t pid = 0) {
    const std::int32_t owner = pid ? pid : editor;
    const auto window = *world.addWindow(owner, "Draft", {0, 0, 1200, 800});
    platform::sim::FieldSpec spec;
    spec.value = std::move(value);
    spec.frame = frame;
    const auto field = *world.addField(window, spec);
    world.focusField(field);
    main.runPending();  // the activation notice reaches the frontmost cache
    return field;
  }
  // Replaces the field's text, the caret after it.
  void setValue(std::int64_t field, const std::u16string& text) {
    world.insertText(field, text, {0, static_cast<std::int64_t>(world.field(field)->value.size())});
  }
  void start() {
    observation.start(id, target);
    ASSERT_TRUE(main.runUntil([&] { return ticks >= 1; }, 5s));
  }
  // The next tick, 16 ms on.
  void nextTick() {
    const int before = ticks;
    clock.advance(16ms);
    ASSERT_TRUE(main.runUntil([&] { return ticks > before; }, 5s));
  }
  void markedText() {
    presentations.update(id, [](SessionPresentation& p) { p.indicatorPhase = Phase::markedText; });
  }
  std::vector<SessionPresentation> sent() const {
    std::vector<SessionPresentation> out;
    for (const auto& event : events)
      if (const auto* change = std::get_if<Event::SessionPresentationChanged>(&event.value)) out.push_back(change->presentation);
    return out;
  }
  const SessionPresentation& stored() const { return *presentations.find(id); }
  std::optional<ScreenCaretSource> source() const {
    return stored().caret ? std::optional(stored().caret->source) : std::nullopt;
  }
  int count(const std::string& line) const { return static_cast<int>(std::count(textLog.begin(), textLog.end(), line)); }

  platform::ManualClock clock{platform::Clock::Instant{100s}};
  platform::sim::DeskWorld world{clock};
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  platform::accessibility::AccessibilityMemory access{world, ownPid};
  platform::accessibility::WorkspaceMemory workspace{world};
  field::FrontmostApplication frontmost{workspace, platform::session::deliverOn(queue)};
  std::vector<std::string> textLog;
  std::vector<std::string> infoLog;
  field::AXGeometry geometry{access, workspace, frontmost, clock, {.text = [this](std::string_view l) { textLog.emplace_back(l); }}};
  std::vector<Event> events;
  SessionPresentations presentations{[this](Event e) { events.push_back(std::move(e)); }, [](std::string_view) {}};
  std::string liveText;
  bool commitOnly = false;
  int ticks = 0;
  int fieldReads = 0;
  std::vector<platform::async::Task<void>> retired;
  PresentationObservation observation{
      main, clock, presentations,
      PresentationObservation::Reads{
          .fieldGeometry = [this](std::optional<std::int32_t> pid) { return ++fieldReads, geometry.axReadFieldGeometry(pid); },
          .monospaceGrid = [this](std::optional<std::int32_t> pid) { return geometry.axMonospaceGrid(pid); },
          .frontmostProcessIdentifier = [this] { return frontmost.processIdentifier(); },
          .screens = [this] { return PresentationObservation::bottomLeftScreens(workspace.screens()); },
          .frequencyLevels = [this] { return ++ticks, capture::AudioFrequencyLevels{0.25f * static_cast<float>(ticks % 4), 0.5f, 0.1f}; },
          .isCommitOnly = [this](const std::optional<std::string>&) { return commitOnly; },
          .liveText = [this](const platform::Uuid&) { return liveText; },
          .text = [this](std::string_view l) { textLog.emplace_back(l); },
          .info = [this](std::string_view l) { infoLog.emplace_back(l); },
          .retire = [this](platform::async::Task<void> task) { retired.push_back(std::move(task)); },
      }};
  std::int32_t editor = world.launchApplication("org.example.editor", "Editor");
  std::int32_t other = world.launchApplication("org.example.other", "Other");
  platform::Uuid id = *platform::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  TargetApp target = editorTarget(editor);
};

TEST_F(ObservationTest, TheFirstTickAlwaysEmitsAndIsLogged) {
  start();  // no focused field: nothing to read
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_TRUE(sent()[0].caretObservationComplete);
  EXPECT_FALSE(sent()[0].caret);
  EXPECT_EQ(sent()[0].frequencyLevels, (capture::AudioFrequencyLevels{0.25f, 0.5f, 0.1f}));
  ASSERT_EQ(infoLog.size(), 1u);
  EXPECT_TRUE(infoLog[0].starts_with("Initial caret observation session=E621E1F8-C36C-495A-93FC-0C247A3E6E5F resolved=false duration_ms="))
      << infoLog[0];
  nextTick();
  EXPECT_EQ(infoLog.size(), 1u) << "after the first tick only";
  EXPECT_EQ(sent().size(), 2u) << "the levels changed";
}

TEST_F(ObservationTest, TheCaretFollowsTheFieldAndHidesWhileAnotherApplicationIsInFront) {
  focus(u"hello");
  start();
  ASSERT_EQ(source(), ScreenCaretSource::accessibility);
  const ScreenCaret caret = *stored().caret;
  // The field's caret after five cells, in the bottom-left space of the 1080-high screen.
  EXPECT_NEAR(caret.rect.x, 40 + 4 + 5 * 8, 1e-9);
  EXPECT_NEAR(caret.rect.y, 1080 - (100 + 4 + 16), 1e-9);
  EXPECT_TRUE(caret.field);
  EXPECT_EQ(count("INDICATOR FIELD: role=entry caret=accessibility outline=" +
                  std::to_string(static_cast<int>(caret.field->x)) + "," + std::to_string(static_cast<int>(caret.field->y)) + " " +
                  std::to_string(static_cast<int>(caret.field->width)) + "x" + std::to_string(static_cast<int>(caret.field->height))),
            1);
  nextTick();
  EXPECT_EQ(textLog.size(), 1u) << "an unchanged field line is written once";

  focus(u"notes", {10, 10, 200, 24}, other);
  const int reads = fieldReads;
  nextTick();
  EXPECT_FALSE(stored().caret) << "another application in front hides the caret";
  EXPECT_EQ(fieldReads, reads) << "and nothing is read";
  world.activate(editor);
  main.runPending();
  nextTick();
  EXPECT_EQ(stored().caret, caret) << "back in front, the caret shows again";
}

TEST_F(ObservationTest, AFreshCompositionRectangleWinsForAThirdOfASecond) {
  const auto field = focus(u"hello");
  start();
  markedText();
  const ScreenRect ime{300, 500, 60, 18};
  observation.acceptCompositionRect(id, ime);
  EXPECT_EQ(stored().caret, (ScreenCaret{ime, ScreenCaretSource::imeComposition, std::nullopt})) << "at once";
  const int reads = fieldReads;
  for (int i = 0; i < 17; ++i) nextTick();  // 272 ms
  EXPECT_EQ(fieldReads, reads) << "no Accessibility read while the rectangle is fresh";
  EXPECT_EQ(source(), ScreenCaretSource::imeComposition);
  // After 0.3 s a caret made from the field frame (a blank field) still does not replace it...
  setValue(field, u"");
  for (int i = 0; i < 3; ++i) nextTick();
  EXPECT_GT(fieldReads, reads);
  EXPECT_EQ(source(), ScreenCaretSource::imeComposition);
  // ...but a real Accessibility caret does.
  setValue(field, u"hello");
  nextTick();
  EXPECT_EQ(source(), ScreenCaretSource::accessibility);
}

TEST_F(ObservationTest, TheScreenTest) {
  // Two screens of different sizes side by side (bottom-left space): the gap above the smaller one
  // belongs to neither.
  const std::vector<ScreenRect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
  struct Case {
    ScreenRect rect;
    bool valid;
  };
  for (const Case c : {Case{{100, 100, 0, 16}, true}, Case{{100, 100, 2, 0.5}, false}, Case{{2000, 900, 2, 16}, false},
                       Case{{2000, 600, 2, 16}, true}, Case{{NAN, 100, 2, 16}, false}, Case{{100, 100, INFINITY, 16}, false},
                       Case{{-50, 100, 2, 16}, false}})
    EXPECT_EQ(PresentationObservation::validScreenRect(c.rect, screens), c.valid) << c.rect.x << "," << c.rect.y;
  start();
  const auto before = sent().size();
  observation.acceptCompositionRect(id, {100, 2000, 60, 18});
  EXPECT_EQ(sent().size(), before) << "a rectangle off every screen is dropped";
  EXPECT_FALSE(observation.keeps(id) && stored().caret);
}

TEST_F(ObservationTest, ACaretOneLineTooHighIsLoweredAndLoggedOnce) {
  focus(u"hello");
  start();
  const ScreenCaret ax = *stored().caret;
  // The input method's rectangle lies one line below the Accessibility caret: its top edge is the
  // caret's bottom edge.
  observation.acceptCompositionRect(id, {ax.rect.x, ax.rect.y - 18, 40, 18});
  for (int i = 0; i < 20; ++i) nextTick();  // past the 0.3 s freshness, within 1 s
  ASSERT_EQ(source(), ScreenCaretSource::accessibility);
  EXPECT_NEAR(stored().caret->rect.y, ax.rect.y - ax.rect.height, 1e-9);
  EXPECT_EQ(count("INDICATOR accessibility: one line high in this app; lowered"), 1);
  // A rectangle whose bottom edge is the caret's: the application is right after all.
  observation.acceptCompositionRect(id, {ax.rect.x, ax.rect.y, 40, 18});
  for (int i = 0; i < 20; ++i) nextTick();
  EXPECT_NEAR(stored().caret->rect.y, ax.rect.y, 1e-9);
  observation.acceptCompositionRect(id, {ax.rect.x, ax.rect.y - 18, 40, 18});
  for (int i = 0; i < 20; ++i) nextTick();
  EXPECT_EQ(count("INDICATOR accessibility: one line high in this app; lowered"), 2) << "logged again once it was cleared";
}

TEST_F(ObservationTest, TerminalEstimateWrapsAtTheColumnsAndStopsOnceTheCaretMoves) {
  // 644 wide: the cells start 4 in, so the grid is 640 wide, 80 cells of 8. The caret sits after
  // 8 cells; 72 cells of live text bring it to column 80: the left edge, one line lower.
  const auto field = focus(u"abcdefgh", {40, 100, 644, 200});
  markedText();
  liveText = std::string(72, 'x');
  start();
  const ScreenCaret ax = *stored().caret;
  EXPECT_NEAR(ax.rect.x, 40 + 4 + 8 * 8, 1e-9) << "the first tick records the caret";
  nextTick();
  EXPECT_EQ(count("INDICATOR ESTIMATE: monospace cell=8 field=640"), 1);
  EXPECT_NEAR(stored().caret->rect.x, 44, 1e-9);
  EXPECT_NEAR(stored().caret->rect.y, ax.rect.y - ax.rect.height, 1e-9);
  EXPECT_EQ(stored().caret->rect.width, 0);
  EXPECT_EQ(source(), ScreenCaretSource::accessibility);
  liveText = std::string(10, 'x');
  nextTick();
  EXPECT_NEAR(stored().caret->rect.x, 44 + 18 * 8, 1e-9) << "the same line, after the live text";
  EXPECT_NEAR(stored().caret->rect.y, ax.rect.y, 1e-9);
  // The terminal's caret moves: no estimate from now on.
  setValue(field, u"abcdefghij");
  nextTick();
  EXPECT_NEAR(stored().caret->rect.x, 44 + 10 * 8, 1e-9);
  setValue(field, u"abcdefgh");
  nextTick();
  EXPECT_NEAR(stored().caret->rect.x, ax.rect.x, 1e-9) << "back where it was: still no estimate";
  EXPECT_EQ(count("INDICATOR ESTIMATE: monospace cell=8 field=640"), 1) << "one probe per session";
}

TEST_F(ObservationTest, NoEstimateForCommitOnlyApplicationsOrOutsideMarkedText) {
  for (const bool commitOnlyTarget : {true, false}) {
    ObservationTest::commitOnly = commitOnlyTarget;
    focus(u"abcdefgh", {40, 100, 644, 200});
    presentations.update(id, [&](SessionPresentation& p) {
      p.indicatorPhase = commitOnlyTarget ? Phase::markedText : Phase::listening;
    });
    liveText = std::string(72, 'x');
    start();
    const ScreenCaret ax = *stored().caret;
    nextTick();
    nextTick();
    EXPECT_EQ(stored().caret->rect.x, ax.rect.x);
    observation.forget(id);
    main.runPending();
  }
}

TEST_F(ObservationTest, NothingIsEmittedOnceTheSessionCompleted) {
  focus(u"hello");
  start();
  nextTick();
  presentations.remove(id);
  const auto before = events.size();
  const int ticked = ticks;
  clock.advance(16ms);
  main.runPending();
  clock.advance(16ms);
  main.runPending();
  EXPECT_EQ(events.size(), before);
  EXPECT_EQ(ticks, ticked);
  observation.acceptCompositionRect(id, {300, 500, 60, 18});
  EXPECT_EQ(events.size(), before);
  observation.forget(id);
  EXPECT_FALSE(observation.keeps(id));
}

TEST_F(ObservationTest, ASecondStartReplacesTheLoop) {
  start();
  observation.start(id, target);
  EXPECT_EQ(retired.size(), 1u);
  EXPECT_TRUE(retired[0].isCancelled());
  EXPECT_EQ(observation.taskCount(), 1u);
  auto tasks = observation.takeAll();
  EXPECT_EQ(tasks.size(), 1u);
  for (auto& task : tasks) task.cancel();
  EXPECT_FALSE(observation.keeps(id));
}

}  // namespace
}  // namespace tamsel::app::coordination
