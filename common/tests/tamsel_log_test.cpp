#include "common/tamsel_log.h"

#include "common/bundle_info.h"

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/small_disk.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::common {
namespace {

namespace fs = std::filesystem;
using platform::testing::finishProgram;
using platform::testing::runProgram;
using platform::testing::startProgram;

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class TempFolder : public ::testing::Test {
 protected:
  // A file of exactly `size` bytes of text lines.
  void fill(const fs::path& path, std::size_t size) {
    std::string text(size, 'f');
    for (std::size_t i = 99; i < size; i += 100) text[i] = '\n';
    std::ofstream(path, std::ios::binary) << text;
  }
  platform::testing::TempFolder temporary_{"log"};
  fs::path folder_ = temporary_.path();
};

TEST(LogLine, TimestampsTruncateMicrosecondsAndFormatTheOffset) {
  struct Case {
    TimestampParts parts;
    const char* text;
  };
  for (const Case& c : {
           Case{{2026, 3, 5, 9, 7, 2, 4512000, 3600}, "2026-03-05T09:07:02.004512+01:00"},
           Case{{2026, 12, 31, 23, 59, 59, 999999999, 0}, "2026-12-31T23:59:59.999999+00:00"},
           Case{{2026, 1, 1, 0, 0, 0, 999, -12600}, "2026-01-01T00:00:00.000000-03:30"},
           Case{{2026, 1, 1, 0, 0, 0, 0, 1800}, "2026-01-01T00:00:00.000000+00:30"},
           Case{{2026, 1, 1, 0, 0, 0, 0, -36000}, "2026-01-01T00:00:00.000000-10:00"},
       }) {
    EXPECT_EQ(formatTimestamp(c.parts), c.text);
  }
}

TEST(LogLine, HoldsTimestampLevelPrefixAndMessage) {
  const std::string stamp = "2026-03-05T09:07:02.004512+01:00";
  EXPECT_EQ(logLine(stamp, "APP", "AXCTX: not trusted"), stamp + "  INFO APP: AXCTX: not trusted\n");
  EXPECT_EQ(logLine(stamp, "IME", "AXCTX: not trusted"), stamp + "  INFO IME: AXCTX: not trusted\n");
  EXPECT_EQ(logLine(stamp, "APP", "A: one\ntwo"), stamp + "  INFO APP: A: one\ntwo\n");
}

TEST(LogLine, TimestampIsLocalTimeInTheUsersZone) {
  const std::regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}[+-]\d{2}:\d{2})");
  for (auto [zone, offset] : {std::pair{"<-0330>3:30", "-03:30"}, std::pair{"UTC0", "+00:00"},
                              std::pair{"<+0530>-5:30", "+05:30"}}) {
    setenv("TZ", zone, 1);
    tzset();
    std::string stamp = TamselLog::timestamp();
    EXPECT_TRUE(std::regex_match(stamp, shape)) << stamp;
    EXPECT_TRUE(stamp.ends_with(offset)) << stamp;
  }
  unsetenv("TZ");
  tzset();
}

TEST_F(TempFolder, FirstLineCreatesAPrivateFile) {
  LogFile log(folder_ / "tamsel.log");
  log.append("one\n");
  log.append("two\n");
  EXPECT_EQ(readFile(log.path()), "one\ntwo\n");
  struct stat info{};
  ASSERT_EQ(stat(log.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // An older build's log, readable to others: narrowed at the next line.
  ASSERT_EQ(chmod(log.path().c_str(), 0644), 0);
  log.append("three\n");
  ASSERT_EQ(stat(log.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// On a full disk a line longer than what is left is dropped whole: the next line, once space
// returns, starts a line of its own instead of running on from a torn one.
TEST(LogFileFullDisk, ALineThatDoesNotFitIsDroppedWholeAndTheNextGoesIn) {
  fs::path disk;
  if (!platform::testing::onASmallDisk("64k", disk)) return;
  LogFile log(disk / "tamsel.log");
  log.append("first\n");
  const auto filler = platform::testing::fillDisk(disk);
  log.append(std::string(10000, 'x') + "\n");  // more than the rest of the log's last block
  EXPECT_EQ(readFile(log.path()), "first\n");
  fs::remove(filler);
  log.append("third\n");
  EXPECT_EQ(readFile(log.path()), "first\nthird\n");
}

TEST_F(TempFolder, RotatesOnlyAboveEightMebibytes) {
  LogFile log(folder_ / "tamsel.log");
  fill(log.rotatedPath(), 10);  // an older generation, dropped at the next rotation
  fill(log.path(), LogFile::rotationThreshold);
  log.append("still here\n");
  EXPECT_EQ(fs::file_size(log.path()), LogFile::rotationThreshold + 11);
  EXPECT_EQ(fs::file_size(log.rotatedPath()), 10u);

  fill(log.path(), LogFile::rotationThreshold + 1);
  log.append("fresh\n");
  EXPECT_EQ(readFile(log.path()), "fresh\n");
  EXPECT_EQ(fs::file_size(log.rotatedPath()), LogFile::rotationThreshold + 1);
}

TEST_F(TempFolder, NeverFollowsALinkAtTheLogPath) {
  std::ofstream(folder_ / "target") << "target\n";
  fs::create_symlink(folder_ / "target", folder_ / "tamsel.log");
  LogFile(folder_ / "tamsel.log").append("line\n");
  EXPECT_EQ(readFile(folder_ / "target"), "target\n");
}

// Two processes append at once across one rotation: every line lands whole, and none is lost.
TEST_F(TempFolder, TwoProcessesAppendAndRotateTogether) {
  const fs::path path = folder_ / "tamsel.log";
  fill(path.string() + ".1", 1000);
  // Close under the threshold, so that the racing writers pass it once between them.
  const std::size_t fillerLines = (LogFile::rotationThreshold - 200 * 1000) / 100;
  fill(path, fillerLines * 100);
  const long count = 4000;  // about 130 bytes a line: 1 MB in all
  auto first = startProgram({platform::testing::buildPath(TAMSEL_COMMON_PROBE), "file", path.string(), "P1", std::to_string(count)});
  auto second = startProgram({platform::testing::buildPath(TAMSEL_COMMON_PROBE), "file", path.string(), "P2", std::to_string(count)});
  ASSERT_EQ(finishProgram(first).status, 0);
  ASSERT_EQ(finishProgram(second).status, 0);

  const std::regex line(R"(\d{4}-\d{2}-\d{2}T\S+  INFO (P[12]): LINE (\d+) x{60})");
  std::map<std::string, std::set<long>> seen;
  std::size_t filler = 0;
  for (const fs::path& file : {fs::path(path.string() + ".1"), path}) {
    std::istringstream lines(readFile(file));
    for (std::string text; std::getline(lines, text);) {
      std::smatch match;
      if (text == std::string(99, 'f')) {
        ++filler;
      } else {
        ASSERT_TRUE(std::regex_match(text, match, line)) << "torn line in " << file << ": " << text;
        EXPECT_TRUE(seen[match[1]].insert(std::stol(match[2])).second) << "duplicate " << text;
      }
    }
  }
  EXPECT_EQ(filler, fillerLines);  // the old generation is gone, these stay
  EXPECT_EQ(seen["P1"].size(), static_cast<std::size_t>(count));
  EXPECT_EQ(seen["P2"].size(), static_cast<std::size_t>(count));
  EXPECT_LT(fs::file_size(path), LogFile::rotationThreshold);  // rotated exactly once
}

// The program's own log: the identity file beside it names the app group, whose container holds the file.
TEST_F(TempFolder, ProgramsLogIntoTheirAppGroupContainer) {
  for (auto [flavor, redacted] : {std::pair{"release", "\u27E8redacted 5 chars\u27E9"}, std::pair{"canary", "hello"}}) {
    const fs::path install = folder_ / flavor / "bin";
    fs::create_directories(install);
    fs::copy_file(platform::testing::buildPath(TAMSEL_COMMON_PROBE), install / "writer");
    std::ofstream(install / bundleInfoFileName)
        << R"({"TamselFlavor":")" << flavor
        << R"(","TamselIDPrefix":"org.tamsel","TamselAppGroup":"group.test","CFBundleShortVersionString":"1.4.2",)"
        << R"("CFBundleVersion":"311","TamselGitSHA":"3f9c2ab71d0e"})";
    const fs::path data = folder_ / flavor / "data";
    auto finished = runProgram({(install / "writer").string(), "main", "IME", "TEST: said"},
                               {"XDG_DATA_HOME=" + data.string()});
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.output, "1.4.2 (311) 3f9c2ab71\n");
    std::string text = readFile(data / "tamsel/group.test/tamsel.log");
    EXPECT_TRUE(text.ends_with("  INFO IME: TEST: said " + std::string(redacted) + "\n")) << text;
  }
}

TEST_F(TempFolder, AProgramWithoutItsIdentityStops) {
  fs::copy_file(platform::testing::buildPath(TAMSEL_COMMON_PROBE), folder_ / "writer");
  auto finished = runProgram({(folder_ / "writer").string(), "main", "APP", "TEST: x"},
                             {"XDG_DATA_HOME=" + (folder_ / "data").string()});
  EXPECT_TRUE(WIFSIGNALED(finished.status));
  EXPECT_FALSE(fs::exists(folder_ / "data/tamsel"));
}

}  // namespace
}  // namespace tamsel::common
