// A finished job's windows as text, SubRip and WebVTT: words at their latest times, a window
// without words spread over its range; ffmpeg reads the captions back as the same cues.
#include <gtest/gtest.h>

#include <fstream>

#include "link/transcribe/transcript_output.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::link {
namespace {

protocol::MediaTime at(double seconds) { return protocol::MediaTime::samples(static_cast<std::int64_t>(seconds * 16000)); }

protocol::JobWord word(std::uint64_t index, std::string text, double start, double end) {
  return {index, std::move(text), at(start), at(end)};
}

// Two windows: "Hello world." then "How are you?", whose window retimes "world." and the
// second window ending after a pause; a third window with text and no words.
std::vector<protocol::WindowResult> windows() {
  protocol::WindowResult first{.index = 0, .range = {at(0), at(4)}, .text = "Hello world.",
                               .words = {word(0, "Hello", 0.5, 1.0), word(1, "world.", 1.1, 1.6)}};
  protocol::WindowResult second{.index = 1, .range = {at(4), at(12)}, .text = "How are you?",
                                .words = {word(2, "How", 4.0, 4.3), word(3, "are", 4.4, 4.6), word(4, "you?", 4.7, 5.2)},
                                .retimed = {{1, at(1.2), at(1.8)}}};
  protocol::WindowResult third{.index = 2, .range = {at(12), at(14)}, .text = "Bye now."};
  return {first, second, third};
}

TEST(TranscriptOutput, TextIsOneLinePerWindow) {
  EXPECT_EQ(transcriptText(windows(), TranscriptFormat::text, std::nullopt), "Hello world.\nHow are you?\nBye now.\n");
  EXPECT_EQ(transcriptText({}, TranscriptFormat::text, std::nullopt), "");
}

TEST(TranscriptOutput, CaptionsFollowTheWordsAndFFmpegReadsThem) {
  const std::string srt = transcriptText(windows(), TranscriptFormat::srt, std::nullopt);
  // The retimed "world." ends the first cue at 1.8 s plus the linger; the pause before "How" cuts.
  EXPECT_TRUE(srt.starts_with("1\n00:00:00,500 --> 00:00:02,100\nHello world.\n\n2\n00:00:04,000 --> ")) << srt;
  EXPECT_NE(srt.find("How are you?"), std::string::npos) << srt;
  EXPECT_NE(srt.find("00:00:12,000 --> "), std::string::npos) << "the spread window starts at its range: " << srt;
  EXPECT_NE(srt.find("Bye now."), std::string::npos) << srt;
  const std::string vtt = transcriptText(windows(), TranscriptFormat::vtt, std::nullopt);
  EXPECT_TRUE(vtt.starts_with("WEBVTT\n\n00:00:00.500 --> 00:00:02.100\nHello world.\n")) << vtt;

  if (!platform::testing::hasProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  platform::testing::TempFolder folder("transcript-output");
  for (const auto& [name, text] : {std::pair{"out.srt", srt}, {"out.vtt", vtt}}) {
    std::ofstream(folder.path() / name) << text;
    const auto read = platform::testing::commandOutput("ffmpeg -v error -i '" + (folder.path() / name).string() + "' -f srt -");
    EXPECT_EQ(read, srt + "\n") << name << " as ffmpeg reads it (it ends the last cue with a blank line)";
  }
}

}  // namespace
}  // namespace tamsel::link
