// The XDG autostart entry in a private tree, read back by desktop-file-validate and by the entry's
// own parser.
#include "platform/session/login_item.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::session {
namespace {

namespace fs = std::filesystem;
using Status = LoginItem::Status;

std::string text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(LoginItemTest, RegisterStatusUnregisterOverAPrivateTree) {
  platform::testing::TempFolder folder("login-item");
  const fs::path program = folder.path() / "opt dir" / "Tamsel \"beta\" $HOME 100% `x` \\";
  XdgLoginItem item(folder.path() / "config" / "autostart", "org.tamsel.Tamsel", program);
  EXPECT_EQ(item.status(), Status::notRegistered);
  ASSERT_TRUE(item.registerItem());
  EXPECT_EQ(item.entryPath(), folder.path() / "config" / "autostart" / "org.tamsel.Tamsel.desktop");
  EXPECT_EQ(item.status(), Status::enabled);
  platform::testing::runCommand("desktop-file-validate '" + item.entryPath().string() + "'");
  EXPECT_EQ(platform::testing::commandOutput("desktop-file-validate '" + item.entryPath().string() + "'"), "");
  const auto entry = parseAutostartEntry(text(item.entryPath()));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->exec, (std::vector<std::string>{program.string(), "--autostart"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(item.entryPath().parent_path()), fs::directory_iterator()), 1)
      << "no temporary file is left beside the entry";

  // A desktop's "disable" hides the entry: off, and unregistering still removes it.
  std::ofstream(item.entryPath(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(item.status(), Status::notRegistered);
  ASSERT_TRUE(item.registerItem());
  EXPECT_EQ(item.status(), Status::enabled) << "registering again writes a visible entry";
  ASSERT_TRUE(item.unregisterItem());
  EXPECT_FALSE(fs::exists(item.entryPath()));
  EXPECT_EQ(item.status(), Status::notRegistered);
  EXPECT_TRUE(item.unregisterItem()) << "nothing to remove is no failure";
}

TEST(LoginItemTest, AForeignEntryOfTheSameNameIsNotOursAndStays) {
  platform::testing::TempFolder folder("login-item");
  const fs::path autostart = folder.path() / "autostart";
  fs::create_directories(autostart);
  const fs::path path = autostart / "org.tamsel.Tamsel.desktop";
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other --autostart\n";
  std::ofstream(path) << foreign;
  XdgLoginItem item(autostart, "org.tamsel.Tamsel", "/usr/bin/tamsel");
  EXPECT_EQ(item.status(), Status::notRegistered);
  ASSERT_TRUE(item.unregisterItem());
  EXPECT_EQ(text(path), foreign);
  ASSERT_TRUE(item.registerItem());
  EXPECT_EQ(item.status(), Status::enabled);
}

TEST(LoginItemTest, RegisteringFailsWhereTheFolderCannotBeMade) {
  platform::testing::TempFolder folder("login-item");
  std::ofstream(folder.path() / "config") << "a file where the folder goes";
  XdgLoginItem item(folder.path() / "config" / "autostart", "org.tamsel.Tamsel", "/usr/bin/tamsel");
  EXPECT_FALSE(item.registerItem());
  EXPECT_EQ(item.status(), Status::notRegistered);
  EXPECT_FALSE(autostartEntryText("Tamsel", "/opt/a\nb"));
}

TEST(LoginItemTest, TheParserReadsTheDesktopEntryRules) {
  struct Case {
    std::string text;
    std::optional<AutostartEntry> entry;
  };
  const std::vector<Case> cases = {
      {"[Desktop Entry]\nExec=\"/a b/c\\\\$d\" --x\nHidden=true\n", AutostartEntry{{"/a b/c$d", "--x"}, true}},
      {"# c\n[Desktop Entry]\nExec=/usr/bin/t %%u\n[Desktop Action x]\nExec=/other\nHidden=true\n",
       AutostartEntry{{"/usr/bin/t", "%u"}, false}},
      {"[Desktop Entry]\nExec=/a\\q\n", std::nullopt},  // no such string escape
      {"[Desktop Entry]\nExec=\"/unterminated\n", std::nullopt},
      {"[Desktop Entry]\nExec=/a$b\n", std::nullopt},
      {"Exec=/no/group\n", std::nullopt},
      {"[Desktop Entry]\nName=x\n", AutostartEntry{}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseAutostartEntry(c.text), c.entry) << c.text;
}

}  // namespace
}  // namespace tamsel::platform::session
