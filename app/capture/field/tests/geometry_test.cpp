// Caret and field geometry, the on-screen test with its window cache, the terminal grid and the
// frontmost selection, against a scripted interface whose answers each case sets.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "app/capture/field/atspi_geometry.h"
#include "app/capture/field/tests/scripted_desk.h"
#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"

namespace tamsel::app::field {
namespace {

namespace ax = platform::accessibility;
using testing::ScriptedAccessibility;
using testing::ScriptedWorkspace;
using testing::targetField;
using testing::targetPid;
constexpr double screenHeight = 1080;

class Geometry : public ::testing::Test {
 protected:
  Geometry() {
    access.focus(targetPid, targetField);
    workspace.windows.push_back(testing::windowInfo(1, targetPid, {0, 0, 1000, 800}));
  }

  template <class T>
  T run(platform::async::Async<T> body) {
    auto task = platform::async::spawn(actor.executor(), std::move(body));
    EXPECT_TRUE(actor.runUntil([&] { return task.isFinished(); }));
    return task.wait();
  }
  std::optional<AXFieldGeometry> readGeometry() { return run(geometry.axReadFieldGeometry(targetPid)); }

  void text(std::u16string role, std::u16string value) {
    access.set(targetField, ax::AXNames::role, ax::AXValue{role});
    access.set(targetField, ax::AXNames::value, ax::AXValue{value});
  }
  void frame(ax::Rect frame) {
    access.set(targetField, ax::AXNames::position, ax::AXValue{ax::Point{frame.x, frame.y}});
    access.set(targetField, ax::AXNames::size, ax::AXValue{ax::Size{frame.width, frame.height}});
  }
  // The caret answer of "AXBoundsForRange" for a collapsed range.
  void caretAnswer(std::optional<ax::Rect> rect) {
    access.set(targetField, ax::AXNames::selectedTextRange, ax::AXValue{ax::TextRange{3, 0}});
    access.onParameterized([rect](const ax::AXElementRef&, std::string_view, const ax::AXValue&) -> ScriptedAccessibility::Answer {
      if (!rect) return std::unexpected(ax::AXError::noValue);
      return ax::AXValue{*rect};
    });
  }

  platform::MainQueue queue;
  platform::async::MainActor actor{queue};
  platform::ManualClock clock;
  ScriptedAccessibility access;
  ScriptedWorkspace workspace;
  FrontmostApplication frontmost{workspace, platform::session::deliverOn(queue)};
  std::vector<std::string> lines;
  AXGeometry geometry{access, workspace, frontmost, clock,
                      {.text = [this](std::string_view line) { lines.emplace_back(line); }}};
};

TEST_F(Geometry, CaretFromTheFrameOfBlankFields) {
  struct Case {
    double height;
    double caretHeight;
    double below;  // caret top below the field's top
  };
  for (auto c : {Case{26, 18, 4}, Case{34, 18, 8}, Case{40, 18, 6}, Case{12, 12, 0}, Case{100, 18, 6}}) {
    SCOPED_TRACE(c.height);
    text(u"AXTextArea", u" \n\u200B ");
    frame({50, 200, 300, c.height});
    auto read = readGeometry();
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->caretFromFrame);
    EXPECT_EQ(read->caret, bottomLeft({50, 200 + c.below, 0, c.caretHeight}, screenHeight));
    EXPECT_EQ(read->outline, bottomLeft({42, 195, 316, c.height + 10}, screenHeight));
    EXPECT_TRUE(read->onScreen);
    EXPECT_TRUE(access.parameters().empty()) << "the caret of an empty field is never asked for";
  }
}

TEST_F(Geometry, CaretAnswersAndOutlines) {
  struct Case {
    const char* name;
    std::u16string role;
    bool settable;
    std::optional<ax::Rect> frame;
    std::optional<ax::Rect> caret;
    std::optional<AXFieldGeometry> expected;  // top-left space
  };
  const ax::Rect field{100, 100, 400, 24};
  const Case cases[] = {
      {"usable caret in a text field", u"AXTextField", false, field, ax::Rect{130, 104, 1, 16},
       AXFieldGeometry{{130, 104, 1, 16}, ax::Rect{98, 98, 404, 28}, "AXTextField", false, true}},
      {"30 wide, 17 high is refused", u"AXTextField", false, field, ax::Rect{130, 104, 30, 17},
       AXFieldGeometry{{100, 103, 0, 18}, ax::Rect{98, 98, 404, 28}, "AXTextField", true, true}},
      {"10 wide, 8 high is accepted", u"AXTextField", false, field, ax::Rect{130, 104, 10, 8},
       AXFieldGeometry{{130, 104, 10, 8}, ax::Rect{98, 98, 404, 28}, "AXTextField", false, true}},
      {"non-finite caret is refused", u"AXTextField", false, field,
       ax::Rect{std::numeric_limits<double>::quiet_NaN(), 104, 1, 16},
       AXFieldGeometry{{100, 103, 0, 18}, ax::Rect{98, 98, 404, 28}, "AXTextField", true, true}},
      {"other role, value settable", u"AXWebArea", true, field, ax::Rect{130, 104, 1, 16},
       AXFieldGeometry{{130, 104, 1, 16}, ax::Rect{92, 95, 416, 34}, "AXWebArea", false, true}},
      {"other role, not settable, caret", u"AXGroup", false, field, ax::Rect{130, 104, 1, 16},
       AXFieldGeometry{{130, 104, 1, 16}, std::nullopt, "AXGroup", false, true}},
      {"other role, not settable, no caret", u"AXGroup", false, field, std::nullopt, std::nullopt},
      {"text without a frame, caret", u"AXTextField", false, std::nullopt, ax::Rect{130, 104, 1, 16},
       AXFieldGeometry{{130, 104, 1, 16}, std::nullopt, "AXTextField", false, true}},
      {"text without a frame, no caret", u"AXTextField", false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    access.set(targetField, ax::AXNames::position, std::unexpected(ax::AXError::noValue));
    access.set(targetField, ax::AXNames::size, std::unexpected(ax::AXError::noValue));
    text(c.role, u"typed");
    access.settable(targetField, ax::AXNames::value, c.settable);
    if (c.frame) frame(*c.frame);
    caretAnswer(c.caret);
    auto read = readGeometry();
    std::optional<AXFieldGeometry> expected = c.expected;
    if (expected) {
      expected->caret = bottomLeft(expected->caret, screenHeight);
      if (expected->outline) expected->outline = bottomLeft(*expected->outline, screenHeight);
    }
    EXPECT_EQ(read, expected);
  }
}

TEST_F(Geometry, EmptyFieldWithoutFrameAndPasswordFields) {
  text(u"AXSearchField", u"");
  EXPECT_FALSE(readGeometry());
  auto earlier = access.reads().size();

  // A password field: its value is never read, so no outline; the caret still places the indicator.
  text(u"AXTextField", u"hunter2");
  access.set(targetField, ax::AXNames::subrole, ax::AXValue{std::u16string(u"AXSecureTextField")});
  frame({100, 100, 400, 24});
  caretAnswer(ax::Rect{130, 104, 1, 16});
  auto read = readGeometry();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->outline);
  auto reads = access.reads();
  for (auto attribute = reads.begin() + static_cast<std::ptrdiff_t>(earlier); attribute != reads.end(); ++attribute) {
    EXPECT_NE(*attribute, "AXValue");
    EXPECT_NE(*attribute, "AXSelectedText");
  }

  EXPECT_FALSE(run(geometry.axReadFieldGeometry(std::nullopt)));
  workspace.screenFrames.clear();
  EXPECT_FALSE(readGeometry());
}

TEST_F(Geometry, HairSpaceSelectionPutsTheCaretAtItsStart) {
  text(u"AXTextArea", u"one\u200Atwo");
  frame({100, 100, 400, 24});
  access.set(targetField, ax::AXNames::selectedText, ax::AXValue{std::u16string(u"\u200A")});
  access.set(targetField, ax::AXNames::selectedTextRange, ax::AXValue{ax::TextRange{3, 1}});
  access.onParameterized([](const ax::AXElementRef&, std::string_view, const ax::AXValue&) -> ScriptedAccessibility::Answer {
    return ax::AXValue{ax::Rect{124, 104, 0, 16}};
  });
  ASSERT_TRUE(readGeometry());
  access.set(targetField, ax::AXNames::selectedText, ax::AXValue{std::u16string(u"x")});
  ASSERT_TRUE(readGeometry());
  auto asked = access.parameters();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(std::get<ax::TextRange>(asked[0]), (ax::TextRange{3, 0}));
  EXPECT_EQ(std::get<ax::TextRange>(asked[1]), (ax::TextRange{4, 0}));
}

TEST_F(Geometry, OnScreenTestAndItsWindowCache) {
  text(u"AXTextField", u"typed");
  frame({100, 100, 400, 24});
  workspace.windows = {testing::windowInfo(1, targetPid, {0, 0, 500, 500}),
                       testing::windowInfo(2, targetPid, {600, 0, 300, 300}, false),
                       testing::windowInfo(3, 9, {1000, 0, 300, 300})};
  struct Case {
    const char* name;
    ax::Rect caret;
    bool onScreen;
  };
  // The caret's centre, not its corner, is tested against each window grown by 2 points.
  const Case cases[] = {
      {"inside", {130, 104, 2, 16}, true},
      {"centre 1 point right of the edge", {500, 104, 2, 16}, true},
      {"centre 3 points right of the edge", {502, 104, 2, 16}, false},
      {"in a minimised window", {650, 104, 2, 16}, false},
      {"in another application's window", {1100, 104, 2, 16}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    caretAnswer(c.caret);
    auto read = readGeometry();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->onScreen, c.onScreen);
  }
  EXPECT_EQ(workspace.windowListCalls, 1) << "one window-list query per 0.2 s";
  clock.advance(std::chrono::milliseconds(200));
  readGeometry();
  EXPECT_EQ(workspace.windowListCalls, 1) << "0.2 s old still counts";
  clock.advance(std::chrono::milliseconds(1));
  caretAnswer(ax::Rect{130, 104, 2, 16});
  workspace.windows.clear();
  auto read = readGeometry();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->onScreen);
  EXPECT_EQ(workspace.windowListCalls, 2);
}

TEST_F(Geometry, OtherProcessesAreReadOnTheCaretQueueAndThisOneOnTheCallingThread) {
  EXPECT_EQ(geometry.caretReadQueue().label(), "org.tamsel.ax-caret-read");
  std::vector<bool> onQueue;
  text(u"AXTextField", u"x");
  access.set(targetField, ax::AXNames::selectedTextRange, ax::AXValue{ax::TextRange{1, 0}});
  access.onParameterized([&](const ax::AXElementRef&, std::string_view, const ax::AXValue&) -> ScriptedAccessibility::Answer {
    onQueue.push_back(geometry.caretReadQueue().isCurrent());
    return ax::AXValue{ax::Rect{10, 10, 1, 16}};
  });
  ASSERT_TRUE(readGeometry());

  ScriptedAccessibility own(targetPid);  // this process is the target
  own.focus(targetPid, targetField);
  own.set(targetField, ax::AXNames::role, ax::AXValue{std::u16string(u"AXTextField")});
  own.set(targetField, ax::AXNames::value, ax::AXValue{std::u16string(u"x")});
  own.set(targetField, ax::AXNames::selectedTextRange, ax::AXValue{ax::TextRange{1, 0}});
  AXGeometry mine(own, workspace, frontmost, clock, {});
  own.onParameterized([&](const ax::AXElementRef&, std::string_view, const ax::AXValue&) -> ScriptedAccessibility::Answer {
    onQueue.push_back(mine.caretReadQueue().isCurrent());
    return ax::AXValue{ax::Rect{10, 10, 1, 16}};
  });
  auto read = run(mine.axReadFieldGeometry(targetPid));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->onScreen) << "the on-screen test still runs, on the queue";
  EXPECT_EQ(onQueue, (std::vector<bool>{true, false}));
  EXPECT_FALSE(run(mine.axMonospaceGrid(targetPid))) << "no grid for this process";

  // A focused own text view answers first, unchanged (already in the bottom-left space).
  const AXFieldGeometry ownView{.caret = {40, 700, 0, 21}, .outline = ax::Rect{20, 600, 300, 200}, .role = "own-text-view",
                                .onScreen = false};
  mine.setOwnTextView([&] { return std::optional(ownView); });
  EXPECT_EQ(run(mine.axReadFieldGeometry(targetPid)), ownView);
  EXPECT_EQ(onQueue.size(), 2u) << "the accessibility reader was not asked";
  mine.setOwnTextView([] { return std::nullopt; });
  EXPECT_EQ(run(mine.axReadFieldGeometry(targetPid))->role, "AXTextField") << "no own view: the reader as before";
  geometry.setOwnTextView([&] { return std::optional(ownView); });
  EXPECT_EQ(readGeometry()->role, "AXTextField") << "another process never asks the own view";

  // The own view's selection comes before the frontmost application's, even without trust.
  own.trusted = false;
  const AXSelection ownSelection{"noon", ax::Rect{40, 700, 30, 21}};
  mine.setOwnSelection([&] { return std::optional(ownSelection); });
  EXPECT_EQ(run(mine.axFrontmostSelection()), ownSelection);
}

// --- Terminal grid -------------------------------------------------------------------------------------

struct GridCase {
  const char* name;
  std::int64_t location;
  std::vector<double> widths;  // of the characters before the caret, nearest first
  double span;
  std::optional<AXMonospaceGrid> expected;
  std::string line;  // the refusal's log line
  std::size_t asked;  // rectangles asked for
};

TEST_F(Geometry, TerminalGrid) {
  const GridCase cases[] = {
      {"fixed cells", 3, {8.4, 8.4, 8.4}, 25.2, AXMonospaceGrid{8.4, 10 - 8.4, 800 - (10 - 8.4)}, "", 4},
      {"one proportional glyph", 3, {8.4, 8.4, 9.1}, 25.9, std::nullopt, "INDICATOR ESTIMATE: cells differ: [84, 84, 91]", 3},
      {"span disagrees", 3, {8.4, 8.4, 8.4}, 30, std::nullopt, "INDICATOR ESTIMATE: span 30 is not 3 cells of 8", 4},
      {"one sample", 1, {8.4}, 8.4, std::nullopt, "INDICATOR ESTIMATE: cells differ: [84]", 1},
      {"no selection before the caret", 0, {}, 0, std::nullopt, "INDICATOR ESTIMATE: no selection before the caret", 0},
      {"at most 8 samples", 20, std::vector<double>(20, 8), 64, AXMonospaceGrid{8, 2, 798}, "", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAccessibility grid;
    grid.focus(targetPid, targetField);
    grid.set(targetField, ax::AXNames::selectedTextRange, ax::AXValue{ax::TextRange{c.location, 0}});
    grid.set(targetField, ax::AXNames::position, ax::AXValue{ax::Point{0, 50}});
    grid.set(targetField, ax::AXNames::size, ax::AXValue{ax::Size{800, 300}});
    // Character i sits at x = 10 + the widths of those before it, on the line at y 54.
    grid.onParameterized([&c](const ax::AXElementRef&, std::string_view, const ax::AXValue& parameter) -> ScriptedAccessibility::Answer {
      auto range = std::get<ax::TextRange>(parameter);
      double x = 10;
      for (std::int64_t i = 0; i < range.location; ++i) x += c.widths[static_cast<std::size_t>(c.location - 1 - i)];
      if (range.length != 1) return ax::AXValue{ax::Rect{x, 54, c.span, 16}};
      return ax::AXValue{ax::Rect{x, 54, c.widths[static_cast<std::size_t>(c.location - 1 - range.location)], 16}};
    });
    std::vector<std::string> logged;
    AXGeometry reader(grid, workspace, frontmost, clock, {.text = [&](std::string_view line) { logged.emplace_back(line); }});
    auto read = run(reader.axMonospaceGrid(targetPid));
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (read) {
      EXPECT_NEAR(read->cell, c.expected->cell, 1e-12);
      EXPECT_NEAR(read->fieldMinX, c.expected->fieldMinX, 1e-9);  // a few products of the cell, well within 1e-9
      EXPECT_NEAR(read->fieldWidth, c.expected->fieldWidth, 1e-9);
      EXPECT_TRUE(logged.empty());
    } else {
      EXPECT_EQ(logged, std::vector<std::string>{c.line});
    }
    EXPECT_EQ(grid.parameters().size(), c.asked);
  }
  ScriptedAccessibility none;
  std::vector<std::string> logged;
  AXGeometry reader(none, workspace, frontmost, clock, {.text = [&](std::string_view line) { logged.emplace_back(line); }});
  EXPECT_FALSE(run(reader.axMonospaceGrid(targetPid)));
  EXPECT_EQ(logged, std::vector<std::string>{"INDICATOR ESTIMATE: no focused element"});
}

// --- Frontmost selection -----------------------------------------------------------------------------------

TEST_F(Geometry, FrontmostSelection) {
  workspace.front = testing::runningApplication(targetPid);
  access.set(targetField, ax::AXNames::selectedTextRange, ax::AXValue{ax::TextRange{4, 5}});
  struct Case {
    const char* name;
    std::optional<std::u16string> selected;
    ax::Rect bounds;
    std::optional<AXSelection> expected;
  };
  const Case cases[] = {
      {"a word", u"Kubernetes", {40, 60, 80, 16}, AXSelection{"Kubernetes", bottomLeft({40, 60, 80, 16}, screenHeight)}},
      {"a whole document", u"all of it", {0, 0, 5000, 900}, AXSelection{"all of it", std::nullopt}},
      {"a zero-height answer", u"word", {40, 60, 30, 0}, AXSelection{"word", std::nullopt}},
      {"nothing selected", u"", {40, 60, 80, 16}, std::nullopt},
      {"no selected text", std::nullopt, {40, 60, 80, 16}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.selected) access.set(targetField, ax::AXNames::selectedText, ax::AXValue{*c.selected});
    else access.set(targetField, ax::AXNames::selectedText, std::unexpected(ax::AXError::noValue));
    access.onParameterized([&c](const ax::AXElementRef&, std::string_view, const ax::AXValue& parameter) -> ScriptedAccessibility::Answer {
      if (std::get<ax::TextRange>(parameter) != ax::TextRange{4, 5}) return std::unexpected(ax::AXError::illegalArgument);
      return ax::AXValue{c.bounds};
    });
    EXPECT_EQ(run(geometry.axFrontmostSelection()), c.expected);
  }
  access.set(targetField, ax::AXNames::selectedText, ax::AXValue{std::u16string(u"hunter2")});
  access.set(targetField, ax::AXNames::subrole, ax::AXValue{std::u16string(u"AXSecureTextField")});
  EXPECT_FALSE(run(geometry.axFrontmostSelection())) << "a password field's selection is never read";

  ScriptedWorkspace ownFront;
  ownFront.front = testing::runningApplication(access.processIdentifier());
  FrontmostApplication ownFrontmost(ownFront, platform::session::deliverOn(queue));
  AXGeometry reader(access, ownFront, ownFrontmost, clock, {});
  EXPECT_FALSE(run(reader.axFrontmostSelection()));
}

}  // namespace
}  // namespace tamsel::app::field
