// Another program started beside this process: its path and arguments reach it byte for byte (no shell
// reads them), it is no child of this process, it runs in a session of its own with no signal blocked
// and its streams on /dev/null; a program that cannot be run is refused in words, at once.
#include "platform/os/detached_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform/base/file.h"
#include "platform/testing/eventually.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

namespace fs = std::filesystem;

std::set<std::string> childrenOfThisProcess() {
  std::set<std::string> pids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream listed(task.path() / "children");
    for (std::string pid; listed >> pid;) pids.insert(pid);
  }
  return pids;
}

TEST(DetachedStart, TheProgramGetsItsPathAndArgumentsIntactAndIsNoChildOfThisProcess) {
  testing::TempFolder folder("detached-start");
  const fs::path program = folder.path() / "Tamsel \"x\" $1 `id`";
  const fs::path seen = folder.path() / "seen";
  // Writes its $0, arguments, parent, session leader, blocked signals and where its output goes. The
  // shell's own mask is read by its builtins: dash blocks every signal around each vfork of a command
  // until the command has started, so a grep of /proc/$$ could read that passing mask.
  std::ofstream(program) << "#!/bin/sh\n{ printf '%s|' \"$0\" \"$@\"; echo; echo \"$PPID\"; ps -o sid= -p $$; "
                            "while read -r line; do case $line in SigBlk*) echo \"$line\";; esac; done < /proc/$$/status; "
                            "readlink /proc/$$/fd/2; } > '"
                         << seen.string() << ".part' && mv '" << seen.string() << ".part' '" << seen.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  const auto before = childrenOfThisProcess();
  const std::string arguments[] = {"open", "org.tamsel://settings/x?a=$(touch y)&b=;", ""};
  ASSERT_TRUE(startDetached(program, arguments));
  EXPECT_EQ(childrenOfThisProcess(), before) << "a child of this process is left";
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(seen); }));
  std::ifstream in(seen);
  std::string words, parent, session, blocked, output;
  std::getline(in, words);
  std::getline(in, parent);
  std::getline(in, session);
  std::getline(in, blocked);
  std::getline(in, output);
  EXPECT_EQ(words, program.string() + "|open|org.tamsel://settings/x?a=$(touch y)&b=;||");
  EXPECT_NE(parent, std::to_string(::getpid()));
  EXPECT_NE(std::stol(session), static_cast<long>(::getsid(0))) << "a session of its own";
  EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
  EXPECT_EQ(output, "/dev/null");
  EXPECT_FALSE(fs::exists(folder.path() / "y"));
}

TEST(DetachedStart, AProgramThatCannotRunIsRefusedInWords) {
  testing::TempFolder folder("detached-missing");
  const fs::path missing = folder.path() / "no-such-program";
  const fs::path notExecutable = folder.path() / "plain-file";
  std::ofstream(notExecutable) << "text";
  const struct {
    fs::path program;
    std::string why;
  } cases[] = {{missing, "No such file or directory"}, {notExecutable, "Permission denied"}};
  for (const auto& c : cases) {
    auto started = startDetached(c.program, {});
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error(), "exec " + c.program.string() + ": " + c.why);
  }
}

}  // namespace
}  // namespace tamsel::platform
