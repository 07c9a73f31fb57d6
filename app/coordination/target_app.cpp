#include "app/coordination/target_app.h"

#include "common/terminal_apps.h"

namespace tamsel::app::coordination {

TargetApp::TargetApp(const std::optional<platform::accessibility::RunningApplication>& app) {
  if (!app) return;
  pid = app->processIdentifier;
  bundleID = app->bundleIdentifier;
  name = app->localizedName;
}

const std::set<std::string, std::less<>>& TargetApp::terminalBundleIDs() {
  static const auto ids = [] {
    std::set<std::string, std::less<>> set{
        "com.apple.Terminal", "com.googlecode.iterm2", "net.kovidgoyal.kitty", "com.mitchellh.ghostty",
        "io.alacritty",       "org.alacritty",         "dev.warp.Warp-stable", "dev.warp.Warp",
        "co.zeit.hyper",      "com.panic.Prompt3",     "com.qvacua.VimR",
    };
    for (std::string_view id : common::linuxTerminalApplicationIDs()) set.emplace(id);
    return set;
  }();
  return ids;
}

}  // namespace tamsel::app::coordination
