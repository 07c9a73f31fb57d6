// Desktop entries: the keys of the main group only, Exec's program, and which entry answers for a
// program across the user's and the system's data folders.
#include <fstream>

#include <gtest/gtest.h>

#include "platform/accessibility/desktop_entry.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::accessibility {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, ReadsTheMainGroupsKeys) {
  const auto keys = parseDesktopEntry(
      "# a comment\n[Desktop Action new]\nIcon=wrong\nExec=wrong\n[Desktop Entry]\r\nName=Text Editor\n"
      "Icon = org.gnome.TextEditor \nExec=\"/usr/bin/gnome-text-editor\" %U\nStartupWMClass=Gnome-text-editor\n"
      "Icon[de]=localised\n[Other]\nIcon=later\n");
  EXPECT_EQ(keys, (DesktopEntryKeys{"org.gnome.TextEditor", "gnome-text-editor", "Gnome-text-editor"}));
  EXPECT_EQ(parseDesktopEntry("Icon=x\nExec=y\n"), DesktopEntryKeys{}) << "no group";
  EXPECT_EQ(parseDesktopEntry("[Desktop Entry]\nExec=env FOO=1 gedit\n").execProgram, "env");
  EXPECT_EQ(parseDesktopEntry("[Desktop Entry]\nExec=\"unterminated\n").execProgram, "unterminated");
}

TEST(DesktopEntry, TheFirstEntryThatAnswersForTheProgram) {
  testing::TempFolder temp("desktop-entry");
  const fs::path user = temp.path() / "user", system = temp.path() / "system";
  auto write = [](const fs::path& folder, const std::string& name, const std::string& text) {
    fs::create_directories(folder / "applications");
    std::ofstream(folder / "applications" / name) << text;
  };
  write(system, "org.example.Editor.desktop", "[Desktop Entry]\nExec=editor %F\nIcon=editor-system\n");
  write(system, "terminal.desktop", "[Desktop Entry]\nExec=xterm\nStartupWMClass=XTerm\nIcon=/opt/term.png\n");
  write(system, "noicon.desktop", "[Desktop Entry]\nExec=quiet\n");
  EXPECT_EQ(desktopEntryIcon("editor", {user, system}), "editor-system");
  EXPECT_EQ(desktopEntryIcon("xterm", {user, system}), "/opt/term.png");
  EXPECT_EQ(desktopEntryIcon("noicon", {user, system}), std::nullopt);
  EXPECT_EQ(desktopEntryIcon("quiet", {user, system}), std::nullopt);
  EXPECT_EQ(desktopEntryIcon("missing", {user, system}), std::nullopt);
  write(user, "editor.desktop", "[Desktop Entry]\nExec=/home/me/bin/editor\nIcon=editor-mine\n");
  EXPECT_EQ(desktopEntryIcon("editor", {user, system}), "editor-mine") << "the user's entry first";
  EXPECT_EQ(desktopEntryIcon("", {user, system}), std::nullopt);
}

}  // namespace
}  // namespace tamsel::platform::accessibility
