#include "app/settings/views/pages/memory_usage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "mx/core/allocator.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::settings_pages {
namespace {

namespace fs = std::filesystem;
constexpr const char* identifier = "org.tamsel.tests.inputmethod.Tamsel";

// An installation holding a copy of sleep(1) as "TamselInput" with its manifest (digest by sha256sum).
class MemoryUsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install = folder.path() / "install";
    fs::create_directories(install);
    ::chmod(install.c_str(), 0755);
    fs::copy_file("/usr/bin/sleep", install / "TamselInput");
    auto sum = platform::testing::runProgram({"/usr/bin/sha256sum", (install / "TamselInput").string()});
    std::ofstream(install / (std::string(identifier) + ".manifest.json"))
        << R"({"program":"TamselInput","sha256":")" << sum.output.substr(0, 64) << R"(","team":"TEAM"})";
  }
  platform::Installation installation() const { return {install, "TEAM"}; }

  platform::testing::TempFolder folder{"memory-usage"};
  fs::path install;
};

TEST_F(MemoryUsageTest, TheInputMethodCountsOnlyWhileItRuns) {
  auto absent = MemoryUsage::sample(installation(), identifier);
  EXPECT_FALSE(absent.inputMethod);
  EXPECT_GT(absent.app, 0u);

  // The same program started from elsewhere is not this installation's input method.
  fs::copy_file("/usr/bin/sleep", folder.path() / "TamselInput");
  auto stranger = platform::testing::startProgram({(folder.path() / "TamselInput").string(), "30"});
  EXPECT_FALSE(MemoryUsage::sample(installation(), identifier).inputMethod);
  platform::testing::stopProgram(stranger);

  auto running = platform::testing::startProgram({(install / "TamselInput").string(), "30"});
  auto present = MemoryUsage::sample(installation(), identifier);
  platform::testing::stopProgram(running);
  ASSERT_TRUE(present.inputMethod);
  EXPECT_GT(*present.inputMethod, 0u);
  EXPECT_LT(*present.inputMethod, 64u << 20);  // sleep keeps well under 64 MiB of its own
}

TEST_F(MemoryUsageTest, TheCacheFigureIsTheArrayCache) {
  mx::clear_cache();
  EXPECT_EQ(MemoryUsage::sample(installation(), identifier).cache, 0u);
  void* block = mx::allocator::malloc(1 << 20);
  mx::allocator::free(block, 1 << 20);
  EXPECT_EQ(MemoryUsage::sample(installation(), identifier).cache, mx::get_cache_memory());
  EXPECT_GE(mx::get_cache_memory(), 1u << 20);
  mx::clear_cache();
}

}  // namespace
}  // namespace tamsel::app::settings_pages
