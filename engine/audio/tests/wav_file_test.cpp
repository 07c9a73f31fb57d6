#include "engine/audio/wav_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamsel::engine {
namespace {

using platform::testing::runCommand;

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xff);
  b.push_back(v >> 8);
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
}
void putTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

Bytes riffHeader() {
  Bytes b;
  putTag(b, "RIFF");
  put32(b, 0);  // ignored by the reader
  putTag(b, "WAVE");
  return b;
}

void putFmt(Bytes& b, std::uint16_t code, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  putTag(b, "fmt ");
  put32(b, 16);
  put16(b, code);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * channels * bits / 8);
  put16(b, static_cast<std::uint16_t>(channels * bits / 8));
  put16(b, bits);
}

void putChunk(Bytes& b, const char* tag, const Bytes& body, std::uint32_t declaredSize) {
  putTag(b, tag);
  put32(b, declaredSize);
  b.insert(b.end(), body.begin(), body.end());
}

Bytes int16Body(std::initializer_list<int> values) {
  Bytes body;
  for (int v : values) put16(body, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  return body;
}

// A canonical file: header, one "fmt " chunk, one "data" chunk.
Bytes wav16(std::uint16_t channels, std::uint32_t rate, std::initializer_list<int> values) {
  Bytes b = riffHeader();
  putFmt(b, 1, channels, rate, 16);
  Bytes body = int16Body(values);
  putChunk(b, "data", body, static_cast<std::uint32_t>(body.size()));
  return b;
}

std::vector<float> floats(std::initializer_list<double> values) {
  std::vector<float> out;
  for (double v : values) out.push_back(static_cast<float>(v));
  return out;
}

TEST(ParseWAV, ReadsHandMadeLayouts) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<float> samples;
    std::int64_t rate;
  };
  std::vector<Case> cases;

  cases.push_back({"canonical mono", wav16(1, 16000, {0, 16384, -32768, 32767, -1}),
                   floats({0, 0.5, -1, 32767.0 / 32768, -1.0 / 32768}), 16000});
  cases.push_back({"stereo mean", wav16(2, 16000, {1000, -1000, 16384, 16384}), floats({0, 0.5}), 16000});
  cases.push_back({"48 kHz keeps its rate", wav16(1, 48000, {8192, 8192, 8192}), floats({0.25, 0.25, 0.25}), 48000});
  {
    Bytes b = riffHeader();
    putFmt(b, 1, 1, 16000, 16);
    putChunk(b, "LIST", {'I', 'N', 'F', 'O', 'a', 'b', 'c'}, 7);
    b.push_back(0);  // pad byte after the odd-sized chunk
    Bytes body = int16Body({-16384, 16384});
    putChunk(b, "data", body, 4);
    cases.push_back({"odd LIST chunk is padded", b, floats({-0.5, 0.5}), 16000});
  }
  {
    Bytes b = riffHeader();
    putChunk(b, "data", int16Body({8192, -8192, 4096, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 30);
    cases.push_back({"no fmt chunk: 16-bit mono at 16000",
                     b, floats({0.25, -0.25, 0.125, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 16000});
  }
  {
    // Nothing after the 12-byte header is a chunk the walk knows; the samples follow byte 44.
    Bytes b = riffHeader();
    b.resize(44, 0);
    Bytes body = int16Body({16384, -16384});
    b.insert(b.end(), body.begin(), body.end());
    cases.push_back({"no data chunk: samples from byte 44", b, floats({0.5, -0.5}), 16000});
  }
  {
    Bytes b = riffHeader();
    putFmt(b, 1, 1, 16000, 16);
    putChunk(b, "data", int16Body({16384, 8192}), 0xffffffffu);
    cases.push_back({"data size beyond the file", b, floats({0.5, 0.25}), 16000});
  }
  {
    Bytes b = wav16(1, 16000, {16384, 8192});
    b.push_back(0x7f);  // a trailing half sample
    b[40] = 5;          // data size 5
    cases.push_back({"odd data bytes drop the last one", b, floats({0.5, 0.25}), 16000});
  }
  {
    Bytes b = riffHeader();
    putFmt(b, 0xfffe, 2, 22050, 16);  // extensible at 16 bits is read as integer PCM
    Bytes body = int16Body({32767, 32767, -32768, 0});
    putChunk(b, "data", body, 8);
    cases.push_back({"extensible 16-bit", b, floats({32767.0 / 32768, -0.5}), 22050});
  }
  {
    Bytes b = riffHeader();
    putFmt(b, 3, 2, 16000, 32);
    Bytes body;
    for (float v : {0.25f, 0.75f, -1.0f, 0.5f}) put32(body, std::bit_cast<std::uint32_t>(v));
    putChunk(b, "data", body, 16);
    cases.push_back({"float stereo mean", b, floats({0.5, -0.25}), 16000});
  }
  {
    // A "fmt " chunk after "data" is never read: defaults stay in force.
    Bytes b = riffHeader();
    Bytes body = int16Body({16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384});
    putChunk(b, "data", body, 20);
    putFmt(b, 3, 2, 8000, 32);
    cases.push_back({"fmt after data is ignored", b, std::vector<float>(10, 0.5f), 16000});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = parseWAV(c.file);
    ASSERT_TRUE(audio.has_value()) << description(audio.error());
    EXPECT_EQ(audio->samples, c.samples);
    EXPECT_EQ(audio->sampleRate, c.rate);
  }
}

TEST(ParseWAV, RefusesWhatItCannotRead) {
  struct Case {
    const char* name;
    Bytes file;
    MelError error;
  };
  std::vector<Case> cases;
  Bytes canonical = wav16(1, 16000, {1, 2});  // 48 bytes
  cases.push_back({"empty", {}, MelError::invalidWAV});
  cases.push_back({"bare 44-byte header", Bytes(canonical.begin(), canonical.begin() + 44), MelError::invalidWAV});
  {
    Bytes b = canonical;
    b[3] = 'X';  // big-endian "RIFX"
    cases.push_back({"RIFX", b, MelError::invalidWAV});
  }
  {
    Bytes b = canonical;
    b[8] = 0xd7;  // not ASCII
    cases.push_back({"no WAVE", b, MelError::invalidWAV});
  }
  auto withFormat = [](std::uint16_t code, std::uint16_t channels, std::uint16_t bits) {
    Bytes b = riffHeader();
    putFmt(b, code, channels, 16000, bits);
    putChunk(b, "data", Bytes(24, 0), 24);
    return b;
  };
  cases.push_back({"8-bit PCM", withFormat(1, 1, 8), MelError::unsupportedFormat});
  cases.push_back({"24-bit PCM", withFormat(1, 1, 24), MelError::unsupportedFormat});
  cases.push_back({"32-bit integer PCM", withFormat(1, 1, 32), MelError::unsupportedFormat});
  cases.push_back({"64-bit float", withFormat(3, 1, 64), MelError::unsupportedFormat});
  cases.push_back({"extensible 32-bit float", withFormat(0xfffe, 1, 32), MelError::unsupportedFormat});
  cases.push_back({"no channels", withFormat(1, 0, 16), MelError::unsupportedFormat});
  {
    // A "fmt " chunk cut off by the end of the buffer: its fields are not read from beyond it.
    Bytes b = riffHeader();
    b.resize(36, 0);
    putTag(b, "fmt ");
    put32(b, 16);
    put16(b, 1);
    cases.push_back({"fmt chunk cut off", b, MelError::unsupportedFormat});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = parseWAV(c.file);
    ASSERT_FALSE(audio.has_value());
    EXPECT_EQ(audio.error(), c.error);
  }
}

TEST(ParseWAV, HugeChunkSizeEndsTheWalkSafely) {
  Bytes b = riffHeader();
  putChunk(b, "JUNK", Bytes(24, 0), 0xfffffff0u);  // would carry the walk far past the end
  putChunk(b, "data", int16Body({16384, 16384}), 4);
  auto audio = parseWAV(b);
  ASSERT_TRUE(audio.has_value());
  // No "data" chunk was reached: the bytes from 44 on are samples (the "data" tag and size, then 0.5 twice).
  ASSERT_EQ(audio->samples.size(), 6u);
  EXPECT_EQ(audio->samples[4], 0.5f);
  EXPECT_EQ(audio->samples[5], 0.5f);
}

class ToolFiles : public ::testing::Test {
 protected:
  // Every channel value as sox decodes it, as 32-bit floats, frame by frame.
  std::vector<float> soxChannelValues(const std::filesystem::path& wav) {
    auto raw = dir_ / "values.f32";
    runCommand("sox '" + wav.string() + "' -t raw -e floating-point -b 32 -L '" + raw.string() + "'");
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> values;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(v);
    return values;
  }

  void expectMeanOfChannels(const std::filesystem::path& wav, int channels, std::int64_t rate) {
    auto audio = loadWAV(wav);
    ASSERT_TRUE(audio.has_value()) << audio.error().description();
    EXPECT_EQ(audio->sampleRate, rate);
    auto values = soxChannelValues(wav);
    ASSERT_EQ(values.size() % channels, 0u);
    ASSERT_EQ(audio->samples.size(), values.size() / channels);
    ASSERT_GT(audio->samples.size(), 100u);
    for (std::size_t i = 0; i < audio->samples.size(); ++i) {
      double mean = 0;
      for (int c = 0; c < channels; ++c) mean += values[i * channels + c];
      mean /= channels;
      ASSERT_NEAR(audio->samples[i], mean, 1e-6) << "frame " << i;
    }
  }

  platform::testing::TempFolder folder_{"wav"};
  std::filesystem::path dir_ = folder_.path();
};

TEST_F(ToolFiles, ReadsWhatSoxWrites) {
  struct Case {
    const char* name;
    const char* format;  // sox output options
    int channels;
    std::int64_t rate;
  };
  const Case cases[] = {
      {"16-bit mono", "-r 16000 -b 16 -e signed-integer -c 1", 1, 16000},
      {"16-bit stereo at 48 kHz", "-r 48000 -b 16 -e signed-integer -c 2", 2, 48000},
      {"16-bit four channels (extensible)", "-r 16000 -b 16 -e signed-integer -c 4", 4, 16000},
      {"float mono", "-r 16000 -b 32 -e floating-point -c 1", 1, 16000},
      {"float stereo", "-r 16000 -b 32 -e floating-point -c 2", 2, 16000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wav = dir_ / "sox.wav";
    // Different content per channel, so that the mean is not one channel's value.
    runCommand(std::string("sox -n ") + c.format + " '" + wav.string() +
        "' synth 0.25 sine 300 sine 440 whitenoise sine 1000 gain -3");
    expectMeanOfChannels(wav, c.channels, c.rate);
  }
}

TEST_F(ToolFiles, ReadsWhatFFmpegWrites) {
  // FFmpeg puts a "LIST" chunk between "fmt " and "data", and declares float data with the
  // extensible format code, which the reader refuses.
  auto write = [&](int channels, const char* codec) {
    auto wav = dir_ / "ffmpeg.wav";
    runCommand(std::string("ffmpeg -loglevel error -f lavfi -i 'sine=frequency=440:duration=0.25' -f lavfi -i "
                           "'anoisesrc=duration=0.25:amplitude=0.3' -filter_complex amerge=inputs=2 -ar 16000 -ac ") +
        std::to_string(channels) + " -c:a " + codec + " -y '" + wav.string() + "'");
    auto bytes = platform::readFileBytes(wav, platform::file_limits::table);
    EXPECT_TRUE(bytes.has_value() && std::string(bytes->begin(), bytes->end()).find("LIST") != std::string::npos);
    return wav;
  };
  for (int channels : {1, 2}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    expectMeanOfChannels(write(channels, "pcm_s16le"), channels, 16000);
  }
  auto extensibleFloat = loadWAV(write(1, "pcm_f32le"));
  ASSERT_FALSE(extensibleFloat.has_value());
  EXPECT_EQ(std::get<MelError>(extensibleFloat.error().cause), MelError::unsupportedFormat);
}

TEST_F(ToolFiles, ReadsEspeakSpeech) {
  auto wav = dir_ / "speech.wav";
  runCommand("espeak-ng -w '" + wav.string() + "' 'Dictation in a WAV file.'");
  expectMeanOfChannels(wav, 1, 22050);
}

TEST_F(ToolFiles, LoadPassesTheReadErrorOn) {
  auto missing = dir_ / "missing.wav";
  auto audio = loadWAV(missing);
  ASSERT_FALSE(audio.has_value());
  ASSERT_TRUE(std::holds_alternative<platform::FileError>(audio.error().cause));
  EXPECT_EQ(audio.error().description(), "read " + missing.string() + ": No such file or directory");

  auto folder = loadWAV(dir_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(std::holds_alternative<platform::FileError>(folder.error().cause));

  std::ofstream(dir_ / "short.wav") << "RIFF";
  auto bad = loadWAV(dir_ / "short.wav");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(std::get<MelError>(bad.error().cause), MelError::invalidWAV);
}

}  // namespace
}  // namespace tamsel::engine
