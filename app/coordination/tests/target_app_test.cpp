#include "app/coordination/target_app.h"

#include <gtest/gtest.h>

namespace tamsel::app::coordination {
namespace {

TEST(TargetAppTest, TerminalMembershipIsExact) {
  const std::pair<const char*, bool> cases[] = {
      {"com.apple.Terminal", true}, {"com.apple.terminal", false}, {"dev.warp.Warp", true},
      {"dev.warp.Warp-stable", true}, {"net.kovidgoyal.kitty", true}, {"com.mitchellh.ghostty", true},
      {"com.qvacua.VimR", true},     {"org.gnome.Terminal", true},  {"org.kde.konsole", true},
      {"org.gnome.TextEditor", false}, {"", false},
  };
  for (const auto& [id, terminal] : cases) {
    TargetApp app;
    app.bundleID = id;
    EXPECT_EQ(app.isTerminal(), terminal) << id;
  }
  EXPECT_EQ(TargetApp::terminalBundleIDs().count("io.alacritty") + TargetApp::terminalBundleIDs().count("org.alacritty"), 2u);
}

TEST(TargetAppTest, ATargetFromNoApplicationHasNothing) {
  const TargetApp none{std::optional<platform::accessibility::RunningApplication>()};
  EXPECT_EQ(none, TargetApp{});
  EXPECT_FALSE(none.pid || none.bundleID || none.name || none.icon);
  EXPECT_FALSE(none.isTerminal());
  platform::accessibility::RunningApplication editor;
  editor.processIdentifier = 77;
  editor.bundleIdentifier = "org.gnome.TextEditor";
  editor.localizedName = "Text Editor";
  const TargetApp app{std::optional(editor)};
  EXPECT_EQ(app.pid, 77);
  EXPECT_EQ(app.bundleID, "org.gnome.TextEditor");
  EXPECT_EQ(app.name, "Text Editor");
}

}  // namespace
}  // namespace tamsel::app::coordination
