#include "platform/input_method_kit/imk_server_memory.h"

#include <gtest/gtest.h>

namespace tamsel::platform::input_method_kit {
namespace {

// Consumes letters into marked text, as a composing input method does, and records its calls.
class ComposingController final : public IMKInputController {
 public:
  ComposingController(IMKServer& server, std::shared_ptr<IMKTextInput> client, std::vector<std::string>& trace)
      : IMKInputController(server, std::move(client)), trace_(trace) {}
  void activateServer(IMKTextInput& sender) override { trace_.push_back("activate " + id(sender)); }
  void deactivateServer(IMKTextInput& sender) override { trace_.push_back("deactivate " + id(sender)); }
  bool handle(const KeyEvent& event, IMKTextInput& sender) override {
    if (event.characters.empty()) return false;
    composing_ += std::u16string(event.characters.begin(), event.characters.end());
    sender.setMarkedText(composing_, {static_cast<std::int64_t>(composing_.size()), 0}, {NSNotFound, 0});
    return true;
  }
  void commitComposition(IMKTextInput& sender) override {
    trace_.push_back("commit " + id(sender));
    sender.insertText(composing_, {NSNotFound, 0});
    composing_.clear();
  }
  void inputControllerWillClose() override { trace_.push_back("close"); }

 private:
  static std::string id(IMKTextInput& sender) { return std::to_string(sender.uniqueClientIdentifier()); }
  std::vector<std::string>& trace_;
  std::u16string composing_;
};

struct Desk {
  ManualClock clock;
  sim::DeskWorld world{clock};
  std::vector<std::string> trace;
  std::int32_t pid = world.launchApplication("org.example.notes", "Notes");
  std::int64_t window = *world.addWindow(pid, "Notes", {0, 0, 800, 600});
  std::int64_t first = *world.addField(window, {.frame = {100, 100, 400, 24}});
  std::int64_t second = *world.addField(window, {.frame = {100, 200, 400, 24}});
  std::unique_ptr<IMKServerMemory> server;
  Desk() {
    world.registerInputSource({"org.example.ime.source", "org.example.ime", "Example", "/opt/ime", true});
    server = std::make_unique<IMKServerMemory>(world, "org.example.ime.source", "Example_Connection", "org.example.ime",
                                               [this](IMKServer& s, std::shared_ptr<IMKTextInput> client) {
                                                 return std::make_unique<ComposingController>(s, std::move(client), trace);
                                               });
    world.selectInputSource("org.example.ime.source");
  }
};

TEST(IMKServerMemory, ControllersPerClientComposeAndCommitOnFocusChange) {
  Desk desk;
  desk.world.focusField(desk.first);
  desk.world.typeText("ab");
  auto field = *desk.world.field(desk.first);
  EXPECT_EQ(field.value, u"ab");
  EXPECT_EQ(field.marked, (TextRange{0, 2}));
  desk.world.focusField(desk.second);
  EXPECT_FALSE(desk.world.field(desk.first)->marked.found());
  EXPECT_EQ(desk.world.field(desk.first)->value, u"ab");
  EXPECT_EQ(desk.server->controllerCount(), 2u);
  EXPECT_EQ(desk.trace, (std::vector<std::string>{"activate 1", "commit 1", "deactivate 1", "activate 2"}));
  desk.trace.clear();
  desk.world.terminateApplication(desk.pid);
  EXPECT_EQ(desk.trace, (std::vector<std::string>{"deactivate 2", "close", "close"}));
  EXPECT_EQ(desk.server->controllerCount(), 0u);
}

TEST(MemoryTextInput, MarkedTextReplacementAndGeometryInUTF16Units) {
  Desk desk;
  desk.world.insertText(desk.first, u"e\u0301t\u00e9 😀 ", {});  // a combining mark, then an emoji (two units)
  MemoryTextInput client(desk.world, desk.first);
  EXPECT_EQ(client.length(), 8);
  // Replace the emoji (units 5-6) with marked text, caret inside it.
  client.setMarkedText(u"xyz", {1, 0}, {5, 2});
  EXPECT_EQ(client.markedRange(), (TextRange{5, 3}));
  EXPECT_EQ(client.selectedRange(), (TextRange{6, 0}));
  EXPECT_EQ(client.attributedSubstring({0, 5}, nullptr)->string, u"e\u0301t\u00e9 ");
  // Marked text again without a replacement range replaces the marked text.
  client.setMarkedText(u"q", {1, 0}, {NSNotFound, 0});
  client.insertText(u"done", {NSNotFound, 0});
  EXPECT_EQ(desk.world.field(desk.first)->value, u"e\u0301t\u00e9 done ");
  EXPECT_EQ(client.markedRange(), (TextRange{NSNotFound, 0}));
  EXPECT_EQ(client.selectedRange(), (TextRange{9, 0}));
  // Geometry: unit 9 is 9 cells in; the character rectangle's bottom-left y is the box's top edge
  // 1080 - (100 + 4), the line rectangle's its bottom edge 1080 - (100 + 4 + 16).
  TextRange actual;
  EXPECT_EQ(client.firstRect({9, 0}, &actual), (Rect{100 + 4 + 9 * 8, 1080 - 104, 0, 16}));
  Rect line;
  ASSERT_TRUE(client.attributes(9, &line)->fixedPitch);
  EXPECT_EQ(line, (Rect{176, 960, 8, 16}));
  client.setMarkedText(u"mm", {2, 0}, {0, 0});
  bool inMarked = false;
  EXPECT_EQ(client.characterIndex({100 + 4 + 8 + 3, 1080 - 110}, &inMarked), 1);
  EXPECT_TRUE(inMarked);
  EXPECT_EQ(client.bundleIdentifier(), "org.example.notes");
}

TEST(IMKServerMemory, TerminationUnmarksTheCompositionAndStopsServing) {
  Desk desk;
  desk.world.focusField(desk.first);
  desk.world.typeText("abc");
  EXPECT_TRUE(desk.server->paletteWillTerminate());
  EXPECT_FALSE(desk.server->paletteWillTerminate());
  auto field = *desk.world.field(desk.first);
  EXPECT_EQ(field.value, u"abc");
  EXPECT_FALSE(field.marked.found());
  desk.world.typeText("d");
  EXPECT_EQ(desk.world.field(desk.first)->value, u"abcd") << "keys reach the field once no input method serves";
}

}  // namespace
}  // namespace tamsel::platform::input_method_kit
