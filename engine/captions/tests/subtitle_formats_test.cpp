#include "engine/captions/subtitle_formats.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_command.h"

namespace tamsel::engine {
namespace {

namespace SF = SubtitleFormats;

Cue cue(double start, double end, std::vector<std::string> lines) {
  return {start, end, std::move(lines), std::nullopt};
}

TEST(SubtitleClock, Values) {
  const std::vector<std::tuple<double, char, std::string>> cases{
      {3725.4567, ',', "01:02:05,457"}, {3725.4567, '.', "01:02:05.457"}, {-2, ',', "00:00:00,000"},
      {360000, ',', "100:00:00,000"},   {59.9996, ',', "00:01:00,000"},   {0.0015, '.', "00:00:00.002"},
  };
  for (const auto& [seconds, separator, text] : cases) EXPECT_EQ(SF::clock(seconds, separator), text) << seconds;
  EXPECT_DEATH(SF::clock(std::nan(""), ','), "subtitle time out of range");
  EXPECT_DEATH(SF::clock(1e300, ','), "subtitle time out of range");
  EXPECT_DEATH(SF::srt({cue(0, std::numeric_limits<double>::infinity(), {"x"})}), "subtitle time out of range");
}

TEST(SubtitleOrdering, GapsEmptyCuesAndTies) {
  auto pulled = SF::ordered({cue(1, 3, {"A"}), cue(2.95, 4, {"B"})}, 0.083);
  EXPECT_NEAR(pulled[0].end, 2.867, 1e-12);
  pulled = SF::ordered({cue(1, 3, {"A"}), cue(1.02, 4, {"B"})}, 0.083);
  EXPECT_DOUBLE_EQ(pulled[0].end, 1.04);  // still after B's start
  EXPECT_DOUBLE_EQ(pulled[1].end, 4);     // the last is unchanged

  const auto kept = SF::ordered({cue(5, 6, {"late"}), cue(0, 1, {}), cue(1, 2, {""}), cue(2, 3, {"", ""}),
                                 cue(4, 4.5, {"first"}), cue(4, 4.5, {"second"})},
                                0.083);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].lines, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(kept[1].text(), "first");
  EXPECT_EQ(kept[2].text(), "second");
  EXPECT_EQ(kept[3].text(), "late");
}

TEST(SubtitleFiles, ExactText) {
  EXPECT_EQ(SF::srt({}), "");
  EXPECT_EQ(SF::vtt({}), "WEBVTT\n\n");
  const std::vector<Cue> cues{cue(0, 1, {"Hello", "", "world"}), cue(1.5, 2, {"", ""}),
                              cue(3725.4567, 3726, {"a < b & c > d"})};
  EXPECT_EQ(SF::srt(cues),
            "1\n00:00:00,000 --> 00:00:01,000\nHello\nworld\n\n"
            "2\n00:00:01,500 --> 00:00:02,000\n\n"
            "3\n01:02:05,457 --> 01:02:06,000\na < b & c > d\n");
  EXPECT_EQ(SF::vtt(cues),
            "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello\nworld\n\n"
            "00:00:01.500 --> 00:00:02.000\n\n"
            "01:02:05.457 --> 01:02:06.000\na &lt; b &amp; c &gt; d\n");
}

TEST(SubtitleDual, PairsTargetsWithSources) {
  const std::vector<Cue> source{cue(0, 4, {"Hello"}), cue(5, 7, {"Bye"})};
  const std::vector<Cue> target{cue(0.5, 3, {"Hallo"}), cue(4.9995, 6, {"Tschüss"}), cue(6, 7, {"Ende"})};
  const auto entries = SF::dual(source, target);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].target, (std::vector<std::string>{"Hallo"}));
  EXPECT_EQ(entries[1].target, (std::vector<std::string>{"Tschüss", "Ende"}));
  EXPECT_TRUE(SF::dual({}, target).empty());
  // Targets before the first source land in the first entry.
  EXPECT_EQ(SF::dual({cue(2, 3, {"s"})}, {cue(0, 1, {"t"})})[0].target, (std::vector<std::string>{"t"}));
  EXPECT_EQ(SF::dualSRT({}, target), "");
  EXPECT_EQ(SF::dualSRT({cue(0, 1, {"Hello"})}, {cue(0, 1, {"Hallo"})}),
            "1\n00:00:00,000 --> 00:00:01,000\n<i>Hello</i>\nHallo\n");
}

TEST(SubtitleDual, ASSScript) {
  const std::string header = SF::dualASS({}, {}, "English", "German");
  EXPECT_TRUE(header.starts_with("[Script Info]\n; Tamsel media captions: English with German\nScriptType: v4.00+\n"));
  EXPECT_TRUE(
      header.ends_with("[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"));
  const std::string script =
      SF::dualASS({cue(3725.4567, 3726, {"{\\an8}top", "two"})}, {cue(0, 0.125, {"Ziel"})}, "English", "German");
  EXPECT_EQ(script.substr(header.size()),
            "Dialogue: 0,0:00:00.00,0:00:00.13,Target,,0,0,0,,Ziel\n"
            "Dialogue: 0,1:02:05.46,1:02:06.00,Source,,0,0,0,,(\\an8)top\\Ntwo\n");
}

// ---- the files read back by ffmpeg ----

// ffmpeg's SubRip output, with the carriage returns it writes inside a cue's text taken out.
std::string asSRT(const std::filesystem::path& path) {
  std::string text = platform::testing::commandOutput("ffmpeg -v error -i '" + path.string() + "' -f srt -");
  std::erase(text, '\r');
  return text;
}

std::filesystem::path write(const std::string& name, const std::string& text) {
  const auto folder = std::filesystem::path(platform::testing::buildPath(TAMSEL_SUBTITLE_DIR));
  std::filesystem::create_directories(folder);
  const auto path = folder / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct Packet {
  long startMs, durationMs;
  bool operator==(const Packet&) const = default;
};

std::vector<Packet> packets(const std::filesystem::path& path) {
  const auto json = nlohmann::json::parse(
      platform::testing::commandOutput("ffprobe -v error -show_packets -of json '" + path.string() + "'"));
  std::vector<Packet> out;
  for (const auto& packet : json.value("packets", nlohmann::json::array())) {
    out.push_back({std::lround(std::stod(packet.at("pts_time").get<std::string>()) * 1000),
                   std::lround(std::stod(packet.at("duration_time").get<std::string>()) * 1000)});
  }
  return out;
}

class SubtitleFFmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::testing::hasProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  }
  // SubRip keeps text as it stands, so its fixture has no ">" after a "<" (a reader takes that for a
  // tag); WebVTT escapes both and carries an arrow in its text too.
  const std::vector<Cue> cues_{cue(1, 2.5, {"a < b & c", "100 % sure"}), cue(3, 4, {"", ""}),
                               cue(5.25, 6.125, {"你好，世界"})};
  const std::vector<Cue> vttCues_{cue(1, 2.5, {"a < b & c", "\"x\" --> <y>"}), cue(3, 4, {"", ""}),
                                  cue(5.25, 6.125, {"你好，世界"})};
};

TEST_F(SubtitleFFmpeg, SRTReadsBackWithItsTextAndTimes) {
  const auto path = write("cues.srt", SF::srt(cues_));
  // ffmpeg skips the cue without text but keeps the others whole.
  EXPECT_EQ(packets(path), (std::vector<Packet>{{1000, 1500}, {5250, 875}}));
  EXPECT_EQ(
      asSRT(path),
      "1\n00:00:01,000 --> 00:00:02,500\na < b & c\n100 % sure\n\n2\n00:00:05,250 --> 00:00:06,125\n你好，世界\n\n");
}

TEST_F(SubtitleFFmpeg, WebVTTReadsBackWithItsTextAndTimes) {
  const auto path = write("cues.vtt", SF::vtt(vttCues_));
  EXPECT_EQ(packets(path), (std::vector<Packet>{{1000, 1500}, {3000, 1000}, {5250, 875}}));
  EXPECT_EQ(
      asSRT(path),
      "1\n00:00:01,000 --> 00:00:02,500\na < b & c\n\"x\" --> <y>\n\n2\n00:00:05,250 --> 00:00:06,125\n你好，世界\n\n");
}

TEST_F(SubtitleFFmpeg, BilingualFilesReadBack) {
  const std::vector<Cue> target{cue(1.2, 2.4, {"a < b & c"}), cue(5.3, 6, {"Hallo {Welt}"})};
  const auto srtPath = write("dual.srt", SF::dualSRT(cues_, target));
  EXPECT_EQ(packets(srtPath), (std::vector<Packet>{{1000, 1500}, {3000, 1000}, {5250, 875}}));
  EXPECT_NE(asSRT(srtPath).find("<i>你好，世界</i>\nHallo {Welt}\n"), std::string::npos);

  const auto assPath = write("dual.ass", SF::dualASS(cues_, target, "Chinese", "German"));
  EXPECT_EQ(packets(assPath).size(), 5u);
  // libass renders every event onto a colour clip: the script parses and draws.
  EXPECT_EQ(std::system(("ffmpeg -v error -f lavfi -i color=c=black:s=320x180:d=7 -vf \"subtitles='" +
                         assPath.string() + "'\" -f null - 2>/dev/null")
                            .c_str()),
            0);
}

}  // namespace
}  // namespace tamsel::engine
