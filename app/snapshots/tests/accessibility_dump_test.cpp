// The accessibility dump over the in-memory desktop (a real application model with windows and
// fields) and over a deep element tree, where the dump's depth and line limits bite.
#include <gtest/gtest.h>

#include <map>

#include "app/snapshots/accessibility_dump.h"
#include "platform/accessibility/accessibility_memory.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/base/file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::snapshots {
namespace {

using platform::accessibility::AXElementRef;
using platform::accessibility::AXError;
using platform::accessibility::AXValue;
namespace AXNames = platform::accessibility::AXNames;

struct Desk {
  platform::ManualClock clock{platform::Clock::Instant{std::chrono::seconds(300)}};
  platform::sim::DeskWorld world{clock};
  platform::accessibility::AccessibilityMemory ax{world, 77};
  platform::accessibility::WorkspaceMemory workspace{world};
  std::int32_t editor = world.launchApplication("org.example.editor", "Editor");
  std::int64_t window = *world.addWindow(editor, "Notes", {100, 200, 600, 400});
  std::int64_t search = *world.addField(window, {.value = u"find", .frame = {110, 210, 300, 24}});
  std::int64_t body = *world.addField(window, {.role = "AXTextArea", .value = std::u16string(42, u'x'), .frame = {100, 200, 300, 40}});
  std::int64_t password = *world.addField(window, {.secure = true, .value = u"hunter2", .frame = {110, 300, 300, 24}});
};

TEST(AccessibilityDump, ListsTheFocusedFieldAndTheWindowTreeOfASimulatedApplication) {
  Desk desk;
  desk.world.focusField(desk.body);
  platform::testing::TempFolder folder("ax-dump");
  const auto file = folder.path() / "ax.txt";
  for (const std::string& name : std::vector<std::string>{"org.example.editor", "Editor", std::to_string(desk.editor)}) {
    dumpAccessibility(desk.ax, desk.workspace, name, file);
    auto text = platform::readFileText(file, platform::file_limits::table);
    ASSERT_TRUE(text) << name;
    const std::string expected =
        "pid " + std::to_string(desk.editor) + " trusted=true\n"
        "app attributes: AXRole, AXTitle, AXChildren, AXWindows, AXFrontmost, AXFocusedUIElement\n"
        "focused: AXTextArea valueLen=42 FOCUSED frame=100,200 300x40\n"
        "  attributes: AXRole, AXSubrole, AXValue, AXPlaceholderValue, AXSelectedTextRange, AXSelectedText, "
        "AXNumberOfCharacters, AXWindow, AXPosition, AXSize, AXFocused\n"
        "  parameterized: AXBoundsForRange, AXStringForRange\n"
        "windows: 1\n"
        "  AXWindow frame=100,200 600x400\n"
        "    AXTextField valueLen=4 frame=110,210 300x24\n"
        "    AXTextArea valueLen=42 FOCUSED frame=100,200 300x40\n"
        "    AXTextField/AXSecureTextField frame=110,300 300x24\n";
    EXPECT_EQ(*text, expected) << name;
  }
}

TEST(AccessibilityDump, NamesNoApplicationThatDoesNotRunAndShowsARefusedProcess) {
  Desk desk;
  EXPECT_EQ(accessibilityDump(desk.ax, desk.workspace, "org.example.absent"), "not running\n");
  EXPECT_EQ(accessibilityDump(desk.ax, desk.workspace, ""), "not running\n");
  desk.world.setTrusted(77, false);
  EXPECT_EQ(accessibilityDump(desk.ax, desk.workspace, "Editor"),
            "pid " + std::to_string(desk.editor) + " trusted=false\napp attributes: \nfocused: none\n");
}

// A tree of `width` children per element, 14 levels deep, whose elements at odd ids have no
// readable role; the first application holds it as its focused window.
class DeepTree final : public platform::accessibility::Accessibility {
 public:
  explicit DeepTree(int width) : width_(width) {}
  bool isProcessTrusted() const override { return true; }
  bool isSecureEventInputEnabled() const override { return false; }
  std::int32_t processIdentifier() const override { return 77; }
  std::expected<AXValue, AXError> copyAttributeValue(const AXElementRef& element, std::string_view attribute) const override {
    if (element.kind == AXElementRef::Kind::application) {
      if (attribute == "AXFocusedWindow") return AXValue{AXElementRef{AXElementRef::Kind::window, element.pid, 0}};
      return std::unexpected(AXError::attributeUnsupported);
    }
    const auto depth = element.id / 100000;
    if (attribute == AXNames::role) {
      if (element.id % 2 == 1) return std::unexpected(AXError::failure);
      return AXValue{u"AXGroup" + std::u16string(1, static_cast<char16_t>(u'a' + depth))};
    }
    if (attribute == AXNames::children && depth < 14) {
      std::vector<AXElementRef> children;
      for (int i = 0; i < width_; ++i) children.push_back({AXElementRef::Kind::window, element.pid, (depth + 1) * 100000 + next_++});
      return AXValue{children};
    }
    return std::unexpected(AXError::attributeUnsupported);
  }
  AXError setAttributeValue(const AXElementRef&, std::string_view, const AXValue&) override { return AXError::failure; }
  std::expected<bool, AXError> isAttributeSettable(const AXElementRef&, std::string_view) const override { return false; }
  std::expected<AXValue, AXError> copyParameterizedAttributeValue(const AXElementRef&, std::string_view, const AXValue&) const override {
    return std::unexpected(AXError::parameterizedAttributeUnsupported);
  }
  AXError performAction(const AXElementRef&, std::string_view) override { return AXError::actionUnsupported; }
  AXError setMessagingTimeout(const AXElementRef&, double seconds) override {
    timeout = seconds;
    return AXError::success;
  }
  double timeout = 0;

 private:
  int width_;
  mutable std::int64_t next_ = 1;
};

TEST(AccessibilityDump, StopsAtFourHundredLinesAndTwelveLevels) {
  platform::ManualClock clock{platform::Clock::Instant{std::chrono::seconds(300)}};
  platform::sim::DeskWorld world{clock};
  platform::accessibility::WorkspaceMemory workspace{world};
  world.launchApplication("org.example.deep", "Deep");
  for (int width : {1, 3}) {
    DeepTree tree(width);
    auto text = accessibilityDump(tree, workspace, "org.example.deep");
    EXPECT_EQ(tree.timeout, 0.5);
    auto treeStart = text.find("focused window tree:\n");
    ASSERT_NE(treeStart, std::string::npos);
    std::vector<std::string> lines;
    for (std::size_t at = treeStart + 21; at < text.size();) {
      auto end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    // One chain: depths 1 to 12 only; three children each: the line limit comes first.
    ASSERT_EQ(lines.size(), width == 1 ? 12u : 400u) << width;
    EXPECT_EQ(lines.front(), "  AXGroupa");
    std::size_t deepest = 0;
    for (const auto& line : lines) {
      const auto indent = line.find_first_not_of(' ');
      deepest = std::max(deepest, indent / 2);
      // An element whose role cannot be read starts with "?".
      EXPECT_TRUE(line.compare(indent, 7, "AXGroup") == 0 || line.compare(indent, 1, "?") == 0) << line;
    }
    EXPECT_EQ(deepest, 12u);
    EXPECT_NE(text.find("\n    ?"), std::string::npos);
  }
}

}  // namespace
}  // namespace tamsel::app::snapshots
