#include "platform/sim/desk_world.h"

#include <gtest/gtest.h>

namespace tamsel::platform::sim {
namespace {

// An input method that records its calls in order and consumes the keys it is told to.
class RecordingHost final : public InputMethodHost {
 public:
  explicit RecordingHost(std::vector<std::string>& trace) : trace_(trace) {}
  void activateServer(std::int64_t c, std::int64_t) override { trace_.push_back("activate " + std::to_string(c)); }
  void deactivateServer(std::int64_t c, std::int64_t) override { trace_.push_back("deactivate " + std::to_string(c)); }
  void commitComposition(std::int64_t c, std::int64_t) override { trace_.push_back("commit " + std::to_string(c)); }
  void inputControllerWillClose(std::int64_t c, std::int64_t) override { trace_.push_back("close " + std::to_string(c)); }
  std::optional<bool> handle(std::int64_t c, std::int64_t, const KeyEvent& event) override {
    trace_.push_back("ime " + std::to_string(c) + " " + std::to_string(event.keyCode));
    return event.keyCode == consumes;
  }
  std::uint16_t consumes = 999;

 private:
  std::vector<std::string>& trace_;
};

struct World {
  ManualClock clock{Clock::Instant{std::chrono::seconds(100)}};
  DeskWorld world{clock};
  std::int32_t pid = world.launchApplication("org.example.editor", "Editor");
  std::int64_t window = *world.addWindow(pid, "Document", {0, 0, 800, 600});
  std::int64_t field = *world.addField(window, {.frame = {100, 200, 400, 24}});
  std::vector<std::string> trace;

  void selectInputMethod(const std::shared_ptr<RecordingHost>& host) {
    world.registerInputSource({"org.example.ime.source", "org.example.ime", "Example", "/bin/true", true});
    world.attachInputMethod("org.example.ime.source", host);
    ASSERT_EQ(world.selectInputSource("org.example.ime.source"), 0);
  }
};

TEST(DeskWorld, KeyPathRunsTapsNewestFirstThenTheInputMethodThenTheField) {
  World w;
  auto host = std::make_shared<RecordingHost>(w.trace);
  host->consumes = 7;
  w.selectInputMethod(host);
  ASSERT_TRUE(w.world.focusField(w.field));
  auto older = *w.world.createTap(1, eventMaskBit(KeyEventType::keyDown), [&](const KeyEvent& e) {
    w.trace.push_back("tap old " + std::to_string(e.keyCode));
    return std::optional<bool>(e.keyCode == 5);
  });
  auto newer = *w.world.createTap(1, eventMaskBit(KeyEventType::keyDown), [&](const KeyEvent& e) {
    w.trace.push_back("tap new " + std::to_string(e.keyCode));
    return std::optional<bool>(false);
  });
  w.trace.clear();

  auto passed = w.world.injectKey({.keyCode = 0, .characters = "a"});
  EXPECT_EQ(passed.tapsSeen, (std::vector<std::int64_t>{newer, older}));
  EXPECT_EQ(passed.field, w.field);
  auto swallowed = w.world.injectKey({.keyCode = 5, .characters = "b"});
  EXPECT_EQ(swallowed.swallowedByTap, older);
  auto consumed = w.world.injectKey({.keyCode = 7, .characters = "c"});
  EXPECT_TRUE(consumed.consumedByController.has_value());
  EXPECT_EQ(w.trace, (std::vector<std::string>{"tap new 0", "tap old 0", "ime 1 0", "tap new 5", "tap old 5",
                                               "tap new 7", "tap old 7", "ime 1 7"}));
  EXPECT_EQ(w.world.field(w.field)->value, u"a");
}

TEST(DeskWorld, TapWithoutAnAnswerIsDisabledToldAndPassesTheKey) {
  World w;
  w.world.focusField(w.field);
  std::vector<KeyEventType> seen;
  auto tap = *w.world.createTap(1, eventMaskBit(KeyEventType::keyDown), [&](const KeyEvent& e) -> std::optional<bool> {
    seen.push_back(e.type);
    if (e.type == KeyEventType::keyDown) return std::nullopt;
    return false;
  });
  auto delivery = w.world.injectKey({.characters = "x"});
  EXPECT_EQ(delivery.field, w.field);
  EXPECT_FALSE(w.world.isTapEnabled(tap));
  EXPECT_EQ(seen, (std::vector{KeyEventType::keyDown, KeyEventType::tapDisabledByTimeout}));
  EXPECT_TRUE(w.world.createTap(1, 0, nullptr).has_value());
  w.world.setTrusted(2, false);
  EXPECT_FALSE(w.world.createTap(2, 0, nullptr).has_value());
}

TEST(DeskWorld, ReturnIsRecordedWithItsUserDataAndDeleteRemovesASurrogatePair) {
  World w;
  w.world.focusField(w.field);
  w.world.typeText("h😀");
  EXPECT_EQ(w.world.field(w.field)->value, u"h😀");
  w.world.injectKey({.keyCode = KeyCodes::deleteBackward});
  EXPECT_EQ(w.world.field(w.field)->value, u"h");
  w.world.injectKey({.keyCode = KeyCodes::returnKey, .sourceUserData = 0x424545000000ABCD});
  ASSERT_EQ(w.world.field(w.field)->submissions.size(), 1u);
  EXPECT_EQ(w.world.field(w.field)->submissions[0], (Submission{0x424545000000ABCD, u"h"}));
}

TEST(DeskWorld, ControllersFollowFocusAndCommitBeforeDeactivating) {
  World w;
  auto other = *w.world.addField(w.window, {.frame = {100, 300, 400, 24}});
  auto host = std::make_shared<RecordingHost>(w.trace);
  w.world.focusField(w.field);
  w.selectInputMethod(host);
  w.world.setMarkedText(w.field, u"ab", {2, 0}, {});
  w.world.focusField(other);
  w.world.focusField(w.field);
  EXPECT_EQ(w.trace, (std::vector<std::string>{"activate 1", "commit 1", "deactivate 1", "activate 2", "deactivate 2",
                                               "activate 1"}));
  w.trace.clear();
  w.world.terminateApplication(w.pid);
  EXPECT_EQ(w.trace, (std::vector<std::string>{"deactivate 1", "close 1", "close 2"}));
}

TEST(DeskWorld, DetachingTheInputMethodUnmarksItsComposition) {
  World w;
  auto host = std::make_shared<RecordingHost>(w.trace);
  w.world.focusField(w.field);
  w.selectInputMethod(host);
  w.world.insertText(w.field, u"hi ", {});
  w.world.setMarkedText(w.field, u"wor", {3, 0}, {});
  w.world.detachInputMethod("org.example.ime.source");
  auto field = *w.world.field(w.field);
  EXPECT_EQ(field.value, u"hi wor");
  EXPECT_FALSE(field.marked.found());
  EXPECT_EQ(field.selection, (TextRange{6, 0}));
  EXPECT_FALSE(w.world.activeController().has_value());
}

TEST(DeskWorld, RectanglesFollowTheFixedMetricFont) {
  World w;
  w.world.insertText(w.field, u"abc\ndef", {});
  // Top-left: x = 100 + 4 + column * 8, y = 200 + 4 + line * 16; a character rectangle's bottom-left
  // y is 1080 - y (its top edge, as clients report it), a line rectangle's 1080 - (y + 16).
  auto bounds = w.world.copyParameterizedAttribute({AXElementRef::Kind::field, w.pid, w.field}, AXNames::boundsForRange,
                                                   TextRange{5, 2});
  EXPECT_EQ(std::get<Rect>(*bounds), (Rect{112, 220, 16, 16}));
  TextRange actual;
  EXPECT_EQ(*w.world.firstRect(w.field, {1, 9}, &actual), (Rect{112, 1080 - 204, 16, 16}));
  EXPECT_EQ(actual, (TextRange{1, 2}));
  EXPECT_EQ(w.world.characterIndex(w.field, {121, 1080 - 215}), 2);
  EXPECT_EQ(w.world.characterIndex(w.field, {90, 1080 - 225}), NSNotFound);
  EXPECT_FALSE(w.world.copyParameterizedAttribute({AXElementRef::Kind::field, w.pid, w.field}, AXNames::boundsForRange,
                                                  TextRange{5, NSNotFound}));
}

TEST(DeskWorld, ClickCommitsTheCompositionThenPlacesTheCaret) {
  World w;
  auto host = std::make_shared<RecordingHost>(w.trace);
  w.world.focusField(w.field);
  w.selectInputMethod(host);
  w.world.insertText(w.field, u"hello", {});
  w.world.setMarkedText(w.field, u"x", {1, 0}, {});
  std::vector<DeskEvent> events;
  w.world.addListener([&](const DeskEvent& e) { events.push_back(e); });
  w.trace.clear();
  w.world.click({100 + 4 + 2 * 8 + 1, 210});
  EXPECT_EQ(w.trace, (std::vector<std::string>{"commit 1"}));
  EXPECT_EQ(w.world.field(w.field)->selection, (TextRange{2, 0}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].name, DeskEvents::mouseDown);
  EXPECT_EQ(events[0].windowNumber, w.window);
  EXPECT_EQ(events[0].timestamp, 100);
}

TEST(DeskWorld, EveryChangeOfAFieldsTextSelectionOrMarkedRangeIsNoticedInOrder) {
  World w;
  auto host = std::make_shared<RecordingHost>(w.trace);
  w.world.focusField(w.field);
  w.selectInputMethod(host);
  std::vector<DeskEvent> events;
  w.world.addListener([&](const DeskEvent& e) {
    if (e.name == DeskEvents::fieldChanged) events.push_back(e);
  });
  w.world.setMarkedText(w.field, u"hel", {3, 0}, {});
  w.world.setMarkedText(w.field, u"hel", {3, 0}, {});  // no change: no notice
  w.world.insertText(w.field, u"hello", {});
  w.world.injectKey({.keyCode = 0, .characters = "!"});
  w.world.setAttribute({AXElementRef::Kind::field, w.pid, w.field}, AXNames::selectedTextRange, TextRange{0, 2});
  w.world.setMarkedText(w.field, u"x", {1, 0}, {});
  w.world.detachInputMethod("org.example.ime.source");

  struct Seen {
    std::u16string value;
    TextRange selection, marked;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].field, w.field);
    EXPECT_EQ(events[i].pid, w.pid);
    EXPECT_EQ(events[i].revision, static_cast<std::int64_t>(i + 1));
    seen.push_back({events[i].value, events[i].selection, events[i].marked});
  }
  EXPECT_EQ(seen, (std::vector<Seen>{{u"hel", {3, 0}, {0, 3}},
                                     {u"hello", {5, 0}, {}},
                                     {u"hello!", {6, 0}, {}},
                                     {u"hello!", {0, 2}, {}},
                                     {u"xllo!", {1, 0}, {0, 1}},
                                     {u"xllo!", {1, 0}, {}}}));
}

}  // namespace
}  // namespace tamsel::platform::sim
