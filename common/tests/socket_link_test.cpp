#include "common/socket_link.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/route_bound_return.h"
#include "platform/async/main_queue.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::common {
namespace {

namespace fs = std::filesystem;

TEST(RouteBoundReturn, TagsCarryTheMarkAndTheOperationsFirstBytes) {
  auto operation = platform::Uuid::parse("12345678-9ABC-DEF0-1122-334455667788");
  ASSERT_TRUE(operation);
  EXPECT_EQ(tamselRouteBoundReturnEventUserData(*operation), 0x4245450078563412);
  struct Case {
    std::uint64_t value;
    bool tagged;
  };
  for (const Case& c : {Case{0x4245450078563412, true}, Case{0, false}, Case{0x4245460000000000, false},
                        Case{0x4245440000000000, false}, Case{0x4245450000000000, true},
                        Case{0x424545FFFFFFFFFF, true}}) {
    EXPECT_EQ(tamselIsRouteBoundReturnEventUserData(static_cast<std::int64_t>(c.value)), c.tagged) << std::hex << c.value;
  }
}

TEST(SocketLink, HopMainRunsOnTheMainQueue) {
  bool ran = false;
  tamselHopMain([&] { ran = platform::MainQueue::shared().isCurrent(); });
  EXPECT_FALSE(ran);
  EXPECT_EQ(platform::MainQueue::shared().runPending(), 1u);
  EXPECT_TRUE(ran);
}

// The socket path comes from the program's own identity: run a copy beside an identity file.
TEST(SocketLink, SocketPathIsPrivateAndNamedByTheAppGroup) {
  platform::testing::TempFolder temporary("sockpath");
  const fs::path& folder = temporary.path();
  fs::copy_file(platform::testing::buildPath(TAMSEL_COMMON_PROBE), folder / "writer");
  std::ofstream(folder / "tamsel-info.json") << R"({"TamselFlavor":"release","TamselIDPrefix":"org.tamsel","TamselAppGroup":"group.test"})";
  auto withRuntime = platform::testing::runProgram({(folder / "writer").string(), "socket-path"},
                                                   {"XDG_RUNTIME_DIR=" + (folder / "run").string()});
  EXPECT_EQ(withRuntime.output, (folder / "run/tamsel/group.test/tamsel.sock").string() + "\n");
  struct stat info{};
  ASSERT_EQ(stat((folder / "run/tamsel/group.test").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Without a runtime folder: the state folder.
  auto withState = platform::testing::runProgram(
      {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR", "XDG_STATE_HOME=" + (folder / "state").string(),
       (folder / "writer").string(), "socket-path"});
  EXPECT_EQ(withState.output, (folder / "state/tamsel/group.test/tamsel.sock").string() + "\n");
}

}  // namespace
}  // namespace tamsel::common
