// The capture engine on real backends: WAV files through the file-backed device, a private
// PulseAudio server with a pipe source, and the converted spectrum against sox.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "app/capture/audio_engine.h"
#include "app/capture/tests/capture_test_support.h"
#include "platform/audio_device/audio_backend_choice.h"
#include "platform/audio_device/testing/pulse_test_server.h"
#include "platform/audio_device/virtual_audio_devices.h"
#include "platform/audio_file/audio_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::capture {
namespace {

using testing::append;
using testing::drainAll;
using testing::eventually;
using testing::sine;
using testing::seamlessResidualDb;
using testing::sineResidualDb;
using testing::toneHertz;


void ignoreLog(std::string_view) {}

// An engine over the file-backed device playing `path` on a manual clock.
struct FileEngine {
  explicit FileEngine(const std::filesystem::path& path) {
    auto file = platform::FileAudioDevice::open(path, platform::AtSourceEnd::silence, clock);
    EXPECT_TRUE(file) << file.error().description();
    std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
    backends.push_back(std::move(*file));
    catalog = std::make_unique<platform::AudioDeviceCatalog>(std::move(backends));
    inputs = std::make_unique<DeviceCatalog>(*catalog, notifications);
    engine = std::make_unique<AudioEngine>(*inputs, output, ignoreLog, clock);
  }
  // Advances the clock by `seconds` and waits until the engine has rendered that much.
  void run(double seconds, double rate) {
    clock.advance(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
    rendered += static_cast<std::int64_t>(std::llround(seconds * rate));
    ASSERT_TRUE(eventually([&] { return engine->capturedFrames() >= rendered; }));
  }
  platform::ManualClock clock;
  std::unique_ptr<platform::AudioDeviceCatalog> catalog;
  platform::session::NotificationCenter notifications;
  std::unique_ptr<DeviceCatalog> inputs;
  platform::NullAudioOutput output;
  std::unique_ptr<AudioEngine> engine;
  std::int64_t rendered = 0;
};

class FileCapture : public ::testing::TestWithParam<int> {};

TEST_P(FileCapture, AWavFilePlaysIntoARegisteredChannelAsOneSineAt16kHz) {
  const int rate = GetParam();
  platform::testing::TempFolder folder("filecapture");
  const auto path = folder.path() / "sine.wav";
  platform::testing::runCommand("sox -n -r " + std::to_string(rate) + " -c 1 -b 32 -e float " + path.string() +
                                " synth 2 sine 440 gain -6");
  FileEngine file(path);
  ASSERT_TRUE(file.engine->warmUpForCapture());
  EXPECT_EQ(file.engine->nativeSampleRate(), rate);
  file.run(0.5, rate);
  auto channel = std::make_shared<SamplePipeline>();
  file.engine->startCapture(platform::Uuid::random(), channel);
  file.run(1.0, rate);
  const auto got = drainAll(*channel).samples;
  if (rate == 16000) {
    // No converter: the last 0.2 s and the live blocks are the file's samples themselves.
    auto audio = platform::AudioFile::readAll(path);
    ASSERT_TRUE(audio);
    ASSERT_EQ(got.size(), 24000u - 8000u + 3200u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), audio->samples.begin() + 8000 - 3200));
  } else {
    EXPECT_GT(got.size(), 16000u + 2800u);
    EXPECT_LT(sineResidualDb(got, toneHertz, 32), seamlessResidualDb);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, FileCapture, ::testing::Values(48000, 44100, 16000),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(AudioEngineSpectrumTest, ConvertedWhiteNoiseMatchesSoxPerOctaveBand) {
  platform::testing::TempFolder folder("spectrum");
  const auto noise = folder.path() / "noise.wav", reference = folder.path() / "reference.wav";
  platform::testing::runCommand("sox -R -n -r 48000 -c 1 -b 32 -e float " + noise.string() + " synth 3 whitenoise gain -10");
  platform::testing::runCommand("sox " + noise.string() + " -b 32 -e float " + reference.string() + " rate 16k");
  FileEngine file(noise);
  ASSERT_TRUE(file.engine->warmUpForCapture());
  auto channel = std::make_shared<SamplePipeline>();
  file.engine->startCapture(platform::Uuid::random(), channel);
  file.run(2.5, 48000);
  const auto ours = drainAll(*channel).samples;
  auto theirs = platform::AudioFile::readAll(reference);
  ASSERT_TRUE(theirs);
  const auto oursPath = folder.path() / "ours.f32", theirsPath = folder.path() / "theirs.f32";
  testing::writeFloats(oursPath, ours);
  testing::writeFloats(theirsPath, std::vector<float>(theirs->samples.begin(), theirs->samples.begin() + 40000));
  std::istringstream differences(testing::runReference("bands " + oursPath.string() + " " + theirsPath.string()));
  int bands = 0;
  // Both are high-quality linear-phase resamplers with flat pass bands; at 40000 samples a band's
  // level estimate varies by well under 0.1 dB between two realisations of the same spectrum.
  for (double difference; differences >> difference; ++bands) EXPECT_LT(std::abs(difference), 0.5) << "band " << bands;
  EXPECT_EQ(bands, 7);
}

class PulseCapture : public ::testing::TestWithParam<int> {};

TEST_P(PulseCapture, APipeSourceOfAPrivateServerReachesTheChannelWithoutASeam) {
  const int rate = GetParam();
  platform::testing::PulseTestServer server({{"mic", rate, 1}});
  TAMSEL_REQUIRE_PULSE_SERVER(server);
  auto devices = platform::makeAudioDevices(platform::AudioBackendChoice{}, platform::Clock::monotonic(), server.server());
  ASSERT_TRUE(devices) << devices.error().description();
  ASSERT_TRUE(eventually([&] { return (*devices).catalog->device("mic").has_value(); }));
  platform::session::NotificationCenter notifications;
  DeviceCatalog inputs(*devices->catalog, notifications);
  platform::NullAudioOutput output;
  AudioEngine engine(inputs, output, ignoreLog, platform::Clock::monotonic());
  engine.setSelectedDeviceUIDStorage("mic");
  ASSERT_TRUE(engine.warmUpForCapture());
  EXPECT_EQ(engine.nativeSampleRate(), rate);
  auto channel = std::make_shared<SamplePipeline>();
  engine.startCapture(platform::Uuid::random(), channel);

  // Starts off zero so that the first sample of the signal can be found behind the silence.
  const auto signal = sine(toneHertz, rate, 7, static_cast<std::size_t>(rate) * 3 / 2);
  std::vector<float> got;
  std::size_t onset = 0;
  {
    platform::testing::FifoWriter writer(server.fifo("mic"), signal);
    ASSERT_TRUE(eventually([&] {
      append(got, drainAll(*channel).samples);
      const auto first = std::find_if(got.begin(), got.end(), [](float x) { return std::abs(x) > 1e-3f; });
      onset = static_cast<std::size_t>(first - got.begin());
      return first != got.end() && got.size() - onset > 20000;
    })) << "received " << got.size();
  }
  engine.coolDown();
  if (rate == 16000) {
    const auto start = std::find_if(got.begin(), got.end(), [](float x) { return x != 0; }) - got.begin();
    EXPECT_TRUE(std::equal(signal.begin(), signal.begin() + 20000, got.begin() + start)) << "samples changed at 16 kHz";
  } else {
    // Past the converter's response to the signal's abrupt start.
    const std::vector<float> steady(got.begin() + static_cast<std::ptrdiff_t>(onset + 200),
                                    got.begin() + static_cast<std::ptrdiff_t>(onset + 200 + 16000));
    EXPECT_LT(sineResidualDb(steady, toneHertz, 0), seamlessResidualDb);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, PulseCapture, ::testing::Values(48000, 44100, 16000),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace tamsel::app::capture
