// One in-process world seen through all four interfaces: what the input method writes through its
// client is what Accessibility reads, in the same UTF-16 offsets.
#include <gtest/gtest.h>

#include "platform/desktop/desktop.h"
#include "platform/input_method_kit/imk_server_memory.h"

namespace tamsel::platform::desktop {
namespace {

using accessibility::AXElementRef;
namespace AXNames = sim::AXNames;
using input_method_kit::IMKInputController;
using input_method_kit::IMKTextInput;
using sim::NSNotFound;
using sim::TextRange;

// Remembers its client so the test can write through it, and consumes nothing.
class Recorder final : public IMKInputController {
 public:
  Recorder(input_method_kit::IMKServer& server, std::shared_ptr<IMKTextInput> client, IMKTextInput*& active)
      : IMKInputController(server, std::move(client)), active_(active) {}
  void activateServer(IMKTextInput& sender) override { active_ = &sender; }
  void deactivateServer(IMKTextInput&) override { active_ = nullptr; }

 private:
  IMKTextInput*& active_;
};

struct Twins {
  ManualClock clock{Clock::Instant{std::chrono::seconds(1000)}};
  sim::DeskWorld world{clock};
  session::RecordingNotificationCenter center;
  std::int32_t tamselPid = world.launchApplication("org.tamsel.Tamsel", "Tamsel");
  Desktop tamsel = memoryDesktop(world, tamselPid, [](std::function<void()> work) { work(); }, center);
  std::int32_t editor = world.launchApplication("org.example.editor", "Editor");
  std::int64_t window = *world.addWindow(editor, "Draft", {0, 0, 900, 700});
  std::int64_t field = *world.addField(window, {.frame = {20, 40, 600, 24}});
  std::int64_t password = *world.addField(window, {.secure = true, .frame = {20, 80, 600, 24}});
  IMKTextInput* active = nullptr;
  std::unique_ptr<input_method_kit::IMKServer> server;

  Twins() {
    input_sources::InputSource source{"org.tamsel.inputmethod.Tamsel.source", "org.tamsel.inputmethod.Tamsel", "Tamsel",
                                      "/opt/tamsel/TamselInput", true};
    EXPECT_EQ(tamsel.inputSources->registerInputSource(source), input_sources::noErr);
    server = makeIMKServer(tamsel, "Tamsel_Connection", "org.tamsel.inputmethod.Tamsel",
                           [this](input_method_kit::IMKServer& s, std::shared_ptr<IMKTextInput> client) {
                             return std::make_unique<Recorder>(s, std::move(client), active);
                           });
    EXPECT_EQ(tamsel.inputSources->select(source.sourceID), input_sources::noErr);
    world.focusField(field);
  }

  std::u16string axValue() {
    auto focused = accessibility::copyElement(*tamsel.accessibility, accessibility::Accessibility::applicationElement(editor),
                                              AXNames::focusedUIElement);
    return accessibility::copyText(*tamsel.accessibility, *focused, AXNames::value).value_or(u"?");
  }
};

TEST(DesktopTwins, TextFromTheInputMethodIsWhatAccessibilityReadsInUTF16Offsets) {
  Twins twins;
  ASSERT_NE(twins.server, nullptr);
  ASSERT_NE(twins.active, nullptr) << "the focused field's controller is active";
  EXPECT_EQ(twins.tamsel.workspace->frontmostApplication()->bundleIdentifier, "org.example.editor");
  // "é" as e + combining acute (2 units), a space, 👩‍💻 (a ZWJ sequence of 5 units), a space.
  const std::u16string text = u"e\u0301 \U0001F469\u200D\U0001F4BB ";
  twins.active->insertText(text, {NSNotFound, 0});
  EXPECT_EQ(twins.axValue(), text);
  AXElementRef element{AXElementRef::Kind::field, twins.editor, twins.field};
  EXPECT_EQ(accessibility::copyRange(*twins.tamsel.accessibility, element, AXNames::selectedTextRange), (TextRange{9, 0}));

  // Marked text in place of the emoji sequence (units 3-7), caret after its second unit.
  twins.active->setMarkedText(u"ab", {2, 0}, {3, 5});
  EXPECT_EQ(twins.axValue(), u"e\u0301 ab ");
  EXPECT_EQ(twins.active->markedRange(), (TextRange{3, 2}));
  EXPECT_EQ(accessibility::copyRange(*twins.tamsel.accessibility, element, AXNames::selectedTextRange), (TextRange{5, 0}));
  // Its rectangle, through both interfaces: AX in the top-left space, the client in the bottom-left
  // with its origin at the top edge (one box above, as clients report it).
  auto bounds = twins.tamsel.accessibility->copyParameterizedAttributeValue(element, AXNames::boundsForRange, TextRange{3, 2});
  auto rect = std::get<sim::Rect>(*bounds);
  EXPECT_EQ(rect, (sim::Rect{20 + 4 + 3 * 8, 40 + 4, 16, 16}));
  EXPECT_EQ(twins.active->firstRect({3, 2}, nullptr), (sim::Rect{rect.x, 1080 - rect.minY(), 16, 16}));

  // Committing replaces the marked text, whatever the selection says.
  twins.active->insertText(u"done", {NSNotFound, 0});
  EXPECT_EQ(twins.axValue(), u"e\u0301 done ");
  EXPECT_EQ(twins.active->markedRange(), (TextRange{NSNotFound, 0}));
}

TEST(DesktopTwins, SecureFieldsAnswerAsSecureEverywhere) {
  Twins twins;
  twins.world.focusField(twins.password);
  EXPECT_EQ(twins.active, nullptr) << "no input method in a password field";
  EXPECT_TRUE(twins.tamsel.accessibility->isSecureEventInputEnabled());
  AXElementRef element{AXElementRef::Kind::field, twins.editor, twins.password};
  EXPECT_EQ(accessibility::copyText(*twins.tamsel.accessibility, element, AXNames::subrole), u"AXSecureTextField");
  twins.world.typeText("pw");
  EXPECT_EQ(twins.tamsel.accessibility->copyAttributeValue(element, AXNames::value).error(), sim::AXError::noValue);
  EXPECT_EQ(twins.world.field(twins.password)->value, u"pw");
}

}  // namespace
}  // namespace tamsel::platform::desktop
