#include "app/capture/keyboard_ownership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"

namespace tamsel::app::capture {
namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class KeyboardOwnershipTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder folder{"keyboard-owner"};
  std::filesystem::path lockFile = folder.path() / "state" / "keyboard-owner.lock";
};

TEST_F(KeyboardOwnershipTest, TheFirstOwnerWritesItselfAndKeepsTheLock) {
  KeyboardOwnership first(lockFile, "org.tamsel.test");
  ASSERT_TRUE(first.acquire());
  const auto owner = "org.tamsel.test " + std::to_string(::getpid()) + "\n";
  EXPECT_EQ(contents(lockFile), owner);
  struct stat status{};
  ASSERT_EQ(::stat(lockFile.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(lockFile.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // A second acquire answers from memory: the file is not touched.
  writeFile(lockFile, "someone else wrote here\n");
  EXPECT_TRUE(first.acquire());
  EXPECT_EQ(contents(lockFile), "someone else wrote here\n");

  // Another open of the file (another copy of the application) is refused while the first lives.
  writeFile(lockFile, owner);
  KeyboardOwnership second(lockFile, "org.tamsel.canary");
  EXPECT_FALSE(second.acquire());
  EXPECT_EQ(second.holderDescription(), "org.tamsel.test " + std::to_string(::getpid()));
  EXPECT_EQ(contents(lockFile), owner);
}

TEST_F(KeyboardOwnershipTest, RefusesALinkOrAFolderOthersMayWrite) {
  ASSERT_TRUE(std::filesystem::create_directories(lockFile.parent_path()));
  ::chmod(lockFile.parent_path().c_str(), 0700);
  const auto target = folder.path() / "target";
  writeFile(target, "keep me");
  std::filesystem::create_symlink(target, lockFile);
  KeyboardOwnership linked(lockFile, "org.tamsel.test");
  EXPECT_FALSE(linked.acquire());
  EXPECT_EQ(contents(target), "keep me");
  EXPECT_EQ(linked.holderDescription(), "another Tamsel");

  const auto shared = folder.path() / "shared";
  std::filesystem::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  KeyboardOwnership open(shared / "keyboard-owner.lock", "org.tamsel.test");
  EXPECT_FALSE(open.acquire());
  EXPECT_FALSE(std::filesystem::exists(shared / "keyboard-owner.lock"));
}

TEST_F(KeyboardOwnershipTest, TheHolderDescriptionIsTrimmedCutAndEscaped) {
  struct Case {
    std::string stored;
    std::string expected;
  };
  const std::string twoHundredFiftyFive(255, 'x');
  for (const Case& c : {
           Case{"org.tamsel 4242\n", "org.tamsel 4242"},
           Case{" \t\r\norg.tamsel 7 \n\n", "org.tamsel 7"},
           Case{"evil\x1b[31m red\nline\ttab\\", "evil\\x1B[31m red\\nline\\ttab\\\\"},
           Case{std::string("nul\0here", 8), "nul\\x00here"},
           Case{"c1 \xc2\x85 end", "c1 \\u0085 end"},
           Case{"caf\xc3\xa9 \xe2\x8c\xa5", "caf\xc3\xa9 \xe2\x8c\xa5"},
           Case{std::string(300, 'y'), std::string(256, 'y')},
           Case{twoHundredFiftyFive + "\xc3\xa9", twoHundredFiftyFive},  // the cut splits the last character
           Case{"bad \xff byte", "another Tamsel"},
           Case{"", ""},
       }) {
    std::filesystem::create_directories(lockFile.parent_path());
    writeFile(lockFile, c.stored);
    EXPECT_EQ(KeyboardOwnership(lockFile, "p").holderDescription(), c.expected) << c.stored;
  }
  std::filesystem::remove(lockFile);
  EXPECT_EQ(KeyboardOwnership(lockFile, "p").holderDescription(), "another Tamsel");
}

}  // namespace
}  // namespace tamsel::app::capture
