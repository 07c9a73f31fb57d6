#include "platform/audio_file/audio_file.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/testing/kill_mid_write.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

using testing::TempFolder;

// The first line a command prints.
std::string commandOutput(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
  std::string out;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

AudioData grid(AudioFormat format, std::size_t frames) {
  AudioData data{format, {}};
  for (std::size_t i = 0; i < frames * static_cast<std::size_t>(format.channels); ++i) {
    data.samples.push_back(static_cast<float>(static_cast<int>(i * 37 % 65536) - 32768) / 32768.0f);
  }
  return data;
}

struct RoundTrip {
  AudioSampleEncoding encoding;
  AudioFormat format;
  const char* soxiBits;
  const char* soxiEncoding;
};

TEST(AudioFileTest, WAVRoundTripsAndSoxiReadsWhatWasWritten) {
  TempFolder folder("audio-file");
  const RoundTrip cases[] = {
      {AudioSampleEncoding::pcm16, {16000, 1}, "16", "Signed Integer PCM"},
      {AudioSampleEncoding::pcm16, {44100, 2}, "16", "Signed Integer PCM"},
      {AudioSampleEncoding::float32, {16000, 1}, "32", "Floating Point PCM"},
      {AudioSampleEncoding::float32, {48000, 3}, "32", "Floating Point PCM"},
  };
  for (const auto& c : cases) {
    const auto path = folder.path() / "take.wav";
    const auto data = grid(c.format, 3000);
    ASSERT_TRUE(writeWAV(path, data, c.encoding));
    EXPECT_EQ(commandOutput("soxi -r " + path.string()), std::to_string(static_cast<int>(c.format.sampleRate)));
    EXPECT_EQ(commandOutput("soxi -c " + path.string()), std::to_string(c.format.channels));
    EXPECT_EQ(commandOutput("soxi -b " + path.string()), c.soxiBits);
    EXPECT_EQ(commandOutput("soxi -e " + path.string()), c.soxiEncoding);
    EXPECT_EQ(commandOutput("soxi -s " + path.string()), "3000");
    auto back = AudioFile::readAll(path);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(back->format, c.format);
    EXPECT_EQ(back->samples, data.samples);
  }
}

TEST(AudioFileTest, ReadsWhatSoxWritesSampleForSample) {
  TempFolder folder("audio-file");
  const auto wav = folder.path() / "tones.wav", raw = folder.path() / "tones.f32";
  testing::runCommand("sox -n -r 22050 -c 2 -b 24 " + wav.string() + " synth 0.5 sine 300 sine 500 vol 0.7");
  testing::runCommand("sox " + wav.string() + " -t f32 " + raw.string());
  auto file = AudioFile::open(wav);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->format(), (AudioFormat{22050, 2}));
  EXPECT_EQ(file->frames(), 11025);
  EXPECT_DOUBLE_EQ(file->duration(), 0.5);
  auto data = AudioFile::readAll(wav);
  ASSERT_TRUE(data);
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> expected(data->samples.size() + 1);
  in.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * sizeof(float)));
  ASSERT_EQ(static_cast<std::size_t>(in.gcount()), data->samples.size() * sizeof(float));
  expected.pop_back();
  EXPECT_EQ(data->samples, expected);
}

TEST(AudioFileTest, TextAndEmptyFilesAreNotAudio) {
  TempFolder folder("audio-file");
  std::ofstream(folder.path() / "notes.wav") << "not a sound";
  std::ofstream(folder.path() / "empty.wav");
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.wav").c_str(), 0600), 0);
  for (const char* name : {"notes.wav", "empty.wav", "missing.wav", "pipe.wav"}) {
    auto file = AudioFile::open(folder.path() / name);
    ASSERT_FALSE(file) << name;
    EXPECT_EQ(file.error().description().rfind("audio file: open " + (folder.path() / name).string() + ": ", 0), 0u)
        << file.error().description();
  }
}

TEST(AudioFileTest, SixteenBitWritesClampInsteadOfWrapping) {
  TempFolder folder("audio-file");
  const auto path = folder.path() / "loud.wav";
  ASSERT_TRUE(writeWAV(path, AudioData{{16000, 1}, {1.5f, -2.0f, 1.0f}}, AudioSampleEncoding::pcm16));
  auto back = AudioFile::readAll(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->samples, (std::vector<float>{32767 / 32768.0f, -1.0f, 32767 / 32768.0f}));
}

TEST(AudioFileTest, AnUnfinishedWriteLeavesTheOldFileAndNoTemporary) {
  TempFolder folder("audio-file");
  const auto path = folder.path() / "commit.wav";
  const AudioData old{{16000, 1}, {0.5f, 0.25f}};
  ASSERT_TRUE(writeWAV(path, old, AudioSampleEncoding::float32));
  {
    auto writer = AudioFileWriter::create(path, {16000, 1}, AudioSampleEncoding::float32);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(std::vector<float>(1600, 0.1f)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  EXPECT_EQ(AudioFile::readAll(path)->samples, old.samples);

  auto writer = AudioFileWriter::create(path, {16000, 1}, AudioSampleEncoding::float32);
  ASSERT_TRUE(writer && writer->write(std::vector<float>(1600, 0.1f)) && writer->finish());
  EXPECT_EQ(AudioFile::readAll(path)->frames(), 1600);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(AudioFileTest, AWriterKilledMidRecordingLeavesTheOldOrTheNewFileNeverAPart) {
  TempFolder folder("audio-file-kill");
  const auto path = folder.path() / "recording.wav";
  // Round v: 2^18 frames of v / 1024, written in blocks as a recording is.
  const auto value = [](int round) { return static_cast<float>(round % 1024) / 1024.0f; };
  const std::int64_t frames = 1 << 18;
  std::mt19937 random(82);
  int last = 0;
  for (int trial = 0; trial < 16; ++trial) {
    const int base = last;
    const int reported = testing::killMidWrite(
        [&](int round) {
          auto writer = AudioFileWriter::create(path, {16000, 1}, AudioSampleEncoding::float32);
          if (!writer) return false;
          const std::vector<float> block(4096, value(base + round));
          for (std::int64_t at = 0; at < frames; at += 4096)
            if (!writer->write(block)) return false;
          return writer->finish().has_value();
        },
        random);
    ASSERT_GE(reported, 0) << "the writer failed rather than being killed";
    if (!std::filesystem::exists(path)) {
      EXPECT_EQ(last + reported, 0) << "the file went missing after a finished write";
      continue;
    }
    auto back = AudioFile::readAll(path);
    ASSERT_TRUE(back) << back.error().description();
    ASSERT_EQ(back->frames(), frames) << "a part";
    const int round = static_cast<int>(back->samples.front() * 1024.0f + 0.5f);
    EXPECT_EQ(std::count(back->samples.begin(), back->samples.end(), value(round)), frames);
    EXPECT_GE(round, (base + reported) % 1024);
    last = round;
  }
}

}  // namespace
}  // namespace tamsel::platform
