#pragma once
// Test support: a case run on a small disk of its own that fills up, for the writers' full-disk
// tests. The case runs again in a program of its own (this test program, filtered to the case) in a
// mount namespace of its own, where the folder is a tmpfs of the given size: every thread the case
// starts writes there, and nothing outside sees the mount. Needs root (or the right to unshare).
//
//   TEST(Store, OnAFullDisk…) {
//     std::filesystem::path disk;
//     if (!onASmallDisk("64k", disk)) return;  // from here on, only in the inner run
//     …
//     const auto filler = fillDisk(disk);
//     …
//     std::filesystem::remove(filler);  // space returns
//   }
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/mount.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::testing {

inline constexpr const char* smallDiskVariable = "TAMSEL_SMALL_DISK";
inline constexpr const char* smallDiskMounted = "tamsel-small-disk: mounted";

// True in the inner run, with `folder` set to a fresh tmpfs of `size` ("64k"). In the outer run:
// runs the inner one over a temporary folder, fails the case with the inner run's output when it
// failed, skips it where no namespace can be had, and answers false (the caller returns).
inline bool onASmallDisk(const std::string& size, std::filesystem::path& folder) {
  if (const char* inner = std::getenv(smallDiskVariable); inner != nullptr && *inner != 0) {
    folder = inner;
    if (::mount("tamsel-small-disk", folder.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) != 0) {
      [&] { GTEST_SKIP() << "cannot mount a tmpfs at " << folder; }();
      return false;
    }
    std::printf("%s\n", smallDiskMounted);
    std::fflush(stdout);
    return true;
  }
  const TempFolder outer("small-disk");
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  std::error_code unnamed;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", unnamed);
  // Tied to this process, so that an outer run ended by ctest's time-out leaves no inner one behind;
  // without GTEST_OUTPUT the inner run leaves the outer run's report file alone.
  auto program = startProgram(tiedToThisProcess({"/usr/bin/unshare", "--mount", "--propagation", "private", "--",
                                                 self.string(), "--gtest_filter=" + name,
                                                 "--gtest_also_run_disabled_tests"}),
                              {std::string(smallDiskVariable) + "=" + outer.path().string(), "GTEST_OUTPUT="});
  // The inner run's error output stays the test's: only its standard output is read here.
  const auto finished = finishProgram(program);
  if (finished.output.find(smallDiskMounted) == std::string::npos) {
    [] { GTEST_SKIP() << "needs a mount namespace of its own (root, unshare)"; }();
    return false;
  }
  if (!WIFEXITED(finished.status) || WEXITSTATUS(finished.status) != 0) {
    ADD_FAILURE() << "on the small disk:\n" << finished.output;
  } else if (finished.output.find("[  SKIPPED ]") != std::string::npos) {
    [&] { GTEST_SKIP() << "skipped on the small disk:\n" << finished.output; }();
  }
  return false;
}

// Fills the disk under `folder` to the last block, as another program would; answers the filler file,
// whose removal gives the space back.
inline std::filesystem::path fillDisk(const std::filesystem::path& folder) {
  const auto filler = folder / "filler";
  std::FILE* file = std::fopen(filler.c_str(), "a");
  const std::string block(4096, 'x');
  while (file != nullptr && std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0) {
  }
  // The last part block, byte by byte, so that not even a small file fits.
  while (file != nullptr && std::fputc('x', file) != EOF && std::fflush(file) == 0) {
  }
  if (file != nullptr) std::fclose(file);
  return filler;
}

}  // namespace tamsel::platform::testing
