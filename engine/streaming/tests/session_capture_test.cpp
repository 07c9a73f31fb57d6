// Session capture: file names, the WAV (read back by sox) and log lines, the private folder and files,
// links that are never followed, and the service writing one pair per session only while captureDir is set.
#include "engine/streaming/session_capture.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/streaming/tests/tiny_service.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

// 2025-01-31T09:15:02Z.
const auto kWallTime = std::chrono::system_clock::time_point(std::chrono::seconds(1738314902));

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a command prints (sox's soxi here).
std::string output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

mode_t modeOf(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(SessionCaptureTest, NamesSamplesAndTheirConversion) {
  EXPECT_EQ(SessionCapture::baseName("1A2B3C4D-0000-4000-8000-000000000000", kWallTime), "2025-01-31T09-15-02Z-1A2B3C4D");
  struct Case {
    float value;
    int16_t expected;
  };
  for (const Case c : {Case{1.0f, 32767}, {2.0f, 32767}, {-1.0f, -32767}, {-2.0f, -32767}, {0.99999f, 32766},
                       {0.0f, 0}, {-0.5f, -16383}, {NAN, 32767}})
    EXPECT_EQ(SessionCapture::sample16(c.value), c.expected) << c.value;
}

TEST(SessionCaptureTest, WritesAPrivateWavAndLogPairThatSoxReads) {
  platform::testing::TempFolder folder("session-capture");
  const fs::path dir = folder.path() / "made" / "here";
  SessionCapture capture(dir, "1A2B3C4D-0000", kWallTime, 100.0);
  ASSERT_TRUE(capture.wavOpen() && capture.logOpen());
  EXPECT_EQ(capture.wavPath(), dir / "2025-01-31T09-15-02Z-1A2B3C4D.wav");
  EXPECT_EQ(modeOf(folder.path() / "made"), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(capture.wavPath()), 0600u);
  EXPECT_EQ(modeOf(capture.logPath()), 0600u);

  // An append without samples: the header alone, sizes 36 and 0.
  capture.append({}, 100.5, {0.0, 0, 0, 0, ""});
  std::string wav = contents(capture.wavPath());
  ASSERT_EQ(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(uint8_t(wav[4]), 36);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(uint8_t(wav[40]) | uint8_t(wav[41]) << 8, 0);

  std::vector<float> samples(16000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(float(i) * 0.05f);
  capture.append(samples, 101.25, {0.125, 7, 0, 0, "hello wörld"});
  capture.append(std::vector<float>(8000, 2.0f), 102.0, {0.0, 9, 1, 2, ""});
  EXPECT_EQ(capture.samples(), 24000);
  EXPECT_EQ(contents(capture.logPath()),
            "0.500 audio=0.00 feed=0.000 tokens=0 holds=0 forced=0 |\n"
            "1.250 audio=1.00 feed=0.125 tokens=7 holds=0 forced=0 |hello wörld\n"
            "2.000 audio=1.50 feed=0.000 tokens=9 holds=1 forced=2 |\n");
  wav = contents(capture.wavPath());
  ASSERT_EQ(wav.size(), 44u + 2 * 24000);
  EXPECT_EQ(uint8_t(wav[44 + 2 * 16000]) | uint8_t(wav[45 + 2 * 16000]) << 8, 32767);
  std::string info;
  for (const char* field : {"-r", "-c", "-b", "-s"})
    info += output(std::string("soxi ") + field + " '" + capture.wavPath().string() + "'");
  EXPECT_EQ(info, "16000\n1\n16\n24000\n");
}

// A link where the folder should be, or where a file would go, is never followed.
TEST(SessionCaptureTest, LinksAreNotFollowed) {
  platform::testing::TempFolder folder("session-capture-links");
  const fs::path elsewhere = folder.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, folder.path() / "linked");
  {
    SessionCapture capture(folder.path() / "linked", "1A2B3C4D", kWallTime, 0);
    EXPECT_FALSE(capture.wavOpen());
    EXPECT_FALSE(capture.logOpen());
    capture.append(std::vector<float>(10, 0.1f), 1, {});
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));

  const fs::path dir = folder.path() / "real";
  fs::create_directories(dir);
  const fs::path target = folder.path() / "target.txt";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir / (SessionCapture::baseName("1A2B3C4D", kWallTime) + ".wav"));
  SessionCapture capture(dir, "1A2B3C4D", kWallTime, 0);
  EXPECT_FALSE(capture.wavOpen());
  EXPECT_TRUE(capture.logOpen());
  capture.append(std::vector<float>(10, 0.1f), 1, {});
  EXPECT_EQ(contents(target), "keep");
}

class SessionCaptureServiceTest : public testing::TinyServiceSuite {
 protected:
  void TearDown() override {
    service_->captureDir.reset();
    TinyServiceSuite::TearDown();
  }
};

TEST_F(SessionCaptureServiceTest, OnePairPerSessionOnlyWhileTheFolderIsSet) {
  platform::testing::TempFolder folder("service-capture");
  const fs::path dir = folder.path() / "captures";
  const auto plain = service_->createPrimedSession({});
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(service_->append(*plain, std::vector<float>(3200, 0.1f), 16000).has_value());
  EXPECT_FALSE(fs::exists(dir));

  service_->captureDir = dir;
  const auto id = service_->createPrimedSession({});
  ASSERT_TRUE(id.has_value());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(service_->append(*id, std::vector<float>(8000, 0.1f), 16000).has_value());
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  std::ranges::sort(files);
  ASSERT_EQ(files.size(), 2u);
  const std::string prefix = id->uuidString().substr(0, 8);
  EXPECT_TRUE(files[0].filename().string().ends_with("-" + prefix + ".log"));
  EXPECT_TRUE(files[1].filename().string().ends_with("-" + prefix + ".wav"));
  // Every voiced sample was fed, so all of it is in the WAV; one log line per append.
  EXPECT_EQ(fs::file_size(files[1]), 44u + 2 * 24000);
  const std::string log = contents(files[0]);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
  EXPECT_NE(log.find("audio=1.50"), std::string::npos) << log;
}

}  // namespace
}  // namespace tamsel::engine
