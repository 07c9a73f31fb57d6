#include "platform/audio_output/pulse_audio_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/audio_device/testing/pulse_test_server.h"
#include "platform/testing/child_process.h"
#include "platform/testing/float_file.h"
#include "platform/testing/eventually.h"

namespace tamsel::platform {
namespace {

using testing::PulseTestServer;

// Remembers whether a drain was heard, for a test to wait on.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> heard;
  std::function<void(bool)> callback() {
    return [this](bool h) {
      std::lock_guard lock(mutex);
      heard = h;
      changed.notify_all();
    };
  }
  std::optional<bool> wait() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard.has_value(); });
    return heard;
  }
};

// pactl's raw volumes of a sink ("front-left: 19661 / 30% / …"), channel by channel.
std::vector<long> sinkVolumes(const PulseTestServer& server) {
  std::string text;
  server.pactl("get-sink-volume null", &text);
  std::vector<long> volumes;
  const std::regex channel(R"(: (\d+) /)");
  for (std::sregex_iterator it(text.begin(), text.end(), channel), end; it != end; ++it) volumes.push_back(std::stol((*it)[1]));
  return volumes;
}

TEST(PulseAudioOutputTest, WhatWasPlayedComesBackFromTheNullSinksMonitor) {
  PulseTestServer server;
  TAMSEL_REQUIRE_PULSE_SERVER(server);
  auto connection = PulseConnection::connect(server.server(), Clock::monotonic());
  ASSERT_TRUE(connection);
  // pacat's recording end is the independent listener.
  testing::TempFolder folder("monitor");
  const auto recording = folder.path() / "monitor.f32";
  auto recorder = testing::startProgram(
      {"/bin/sh", "-c",
       "exec parec -s " + server.server().address + " -d null.monitor --format=float32le --rate=48000 --channels=2 --raw "
       "--latency-msec=20 > " + recording.string()});
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string outputs;
  while (std::chrono::steady_clock::now() < limit && (server.pactl("list short source-outputs", &outputs), outputs.empty())) {
    std::this_thread::yield();
  }
  ASSERT_FALSE(outputs.empty()) << "parec did not connect";

  // Half a second of silence first: a stream that starts makes the sink render its start again,
  // which a monitor cannot take back. Then 0.2 s at 48 kHz in which every value differs from zero.
  const std::size_t lead = 24000, frames = 9600;
  AudioData sound{{48000, 2}, std::vector<float>(2 * lead, 0.0f)};
  for (std::size_t i = 0; i < frames; ++i) {
    sound.samples.push_back(0.001f + static_cast<float>(i % 499) / 1000.0f);
    sound.samples.push_back(-0.25f - static_cast<float>(i % 7) / 100.0f);
  }
  PulseAudioOutput output(*connection);
  Heard heard;
  auto stream = play(output, sound, "Sound cue", heard.callback());
  ASSERT_TRUE(stream) << stream.error().description();
  EXPECT_EQ(heard.wait(), true);

  auto nonZero = [](const std::vector<float>& v) { return std::count_if(v.begin(), v.end(), [](float x) { return x != 0; }); };
  std::vector<float> got;
  while (std::chrono::steady_clock::now() < limit + std::chrono::seconds(5) &&
         nonZero(got = testing::readFloats(recording)) < static_cast<std::ptrdiff_t>(2 * frames)) {
    std::this_thread::yield();
  }
  testing::stopProgram(recorder);
  const auto start = static_cast<std::size_t>(std::find_if(got.begin(), got.end(), [](float x) { return x != 0; }) - got.begin());
  ASSERT_GE(got.size(), start + 2 * frames);
  // Same rate and format as the sink at full volume: the server copies the samples as they are.
  for (std::size_t i = 0; i < 2 * frames; ++i) ASSERT_EQ(got[start + i], sound.samples[2 * lead + i]) << "sample " << i;
}

TEST(PulseAudioOutputTest, VolumeIsSetAndReadBackWithTheBalanceKept) {
  PulseTestServer server;
  TAMSEL_REQUIRE_PULSE_SERVER(server);
  auto connection = PulseConnection::connect(server.server(), Clock::monotonic());
  ASSERT_TRUE(connection);
  PulseOutputVolume volume(*connection);
  ASSERT_EQ(server.pactl("set-sink-volume null 60% 30%"), 0);
  ASSERT_TRUE(volume.volume());
  EXPECT_NEAR(*volume.volume(), 0.6f, 1.0f / 65536);

  ASSERT_TRUE(volume.setVolume(0.3f));
  auto raw = sinkVolumes(server);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0], std::lround(0.3 * 65536));
  EXPECT_NEAR(static_cast<double>(raw[1]) / static_cast<double>(raw[0]), 0.5, 1e-4);  // one step of 1/65536
  EXPECT_NEAR(*volume.volume(), 0.3f, 1.0f / 65536);

  ASSERT_TRUE(volume.setVolume(1.7f));
  EXPECT_EQ(*volume.volume(), 1.0f);
  ASSERT_TRUE(volume.setVolume(-0.5f));
  EXPECT_EQ(*volume.volume(), 0.0f);
  ASSERT_TRUE(volume.setVolume(0.5f));  // from silence there is no balance left: both channels take it
  raw = sinkVolumes(server);
  EXPECT_EQ(raw, (std::vector<long>{32768, 32768}));
}

TEST(PulseAudioOutputTest, TheDefaultDeviceIsWhatPactlDescribes) {
  PulseTestServer server;
  TAMSEL_REQUIRE_PULSE_SERVER(server);
  auto connection = PulseConnection::connect(server.server(), Clock::monotonic());
  ASSERT_TRUE(connection);
  std::string text;
  ASSERT_EQ(server.pactl("list sinks", &text), 0);
  std::smatch description, rate;
  ASSERT_TRUE(std::regex_search(text, description, std::regex(R"(Description: ([^\n]+))")));
  // pactl's sample format line, e.g. "s16le 2ch 44100Hz".
  ASSERT_TRUE(std::regex_search(text, rate, std::regex(R"(Sample Spec(?:ification): \S+ \d+ch (\d+)Hz)")));
  PulseAudioOutput output(*connection);
  const auto device = output.defaultDevice();
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->name, description[1].str());
  EXPECT_EQ(device->sampleRate, std::stod(rate[1].str()));
  ASSERT_TRUE(device->latency.has_value());
  EXPECT_GE(*device->latency, 0);
  EXPECT_LT(*device->latency, 10);  // seconds: a bound, the server picks the figure
}

// pactl's description of the one playing stream.
std::string sinkInput(const PulseTestServer& server) {
  std::string text;
  server.pactl("list sink-inputs", &text);
  return text;
}

TEST(PulseAudioOutputTest, AMediaStreamKeepsItsMapVolumeAndMuteAndPlaysOnlyUnpaused) {
  PulseTestServer server;
  TAMSEL_REQUIRE_PULSE_SERVER(server);
  auto connection = PulseConnection::connect(server.server(), Clock::monotonic());
  ASSERT_TRUE(connection);
  PulseAudioOutput output(*connection);
  EXPECT_FALSE(output.openMediaStream({48000, 2}, "Film", {"front-left", "sideways"}));
  const std::vector<std::string> surround = {"front-left", "front-right", "front-center", "lfe", "side-left", "side-right"};
  auto stream = output.openMediaStream({48000, 6}, "Film", surround);
  ASSERT_TRUE(stream) << stream.error().description();
  auto& film = **stream;
  ASSERT_TRUE(film.write(std::vector<float>(6 * 48000, 0.1f)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server is free to play; it must not
  EXPECT_EQ(film.playedFrames(), 0) << sinkInput(server);
  film.setPaused(false);
  (void)platform::testing::eventually([&] { return film.playedFrames() >= 4800; }, std::chrono::seconds(10));
  EXPECT_GE(film.playedFrames(), 4800);
  EXPECT_LE(film.playedFrames(), 48000 + 4800);  // within what was written, give or take the server's interpolation

  film.setVolume(0.5f);
  film.setMuted(true);
  std::string described;
  for (int i = 0; i < 100; ++i) {  // the server applies the settings in its own time
    described = sinkInput(server);
    if (described.find("Mute: yes") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(described.find("Channel Map: front-left,front-right,front-center,lfe,side-left,side-right"), std::string::npos)
      << described;
  EXPECT_NE(described.find("Mute: yes"), std::string::npos) << described;
  EXPECT_NE(described.find("-6.02 dB"), std::string::npos) << described;  // an amplitude of 0.5
  film.flush();
  film.stop();
}

TEST(PulseAudioOutputTest, TheDefaultOutputChangingIsTold) {
  PulseTestServer server;
  TAMSEL_REQUIRE_PULSE_SERVER(server);
  auto connection = PulseConnection::connect(server.server(), Clock::monotonic());
  ASSERT_TRUE(connection);
  PulseAudioOutput output(*connection);
  std::mutex mutex;
  std::condition_variable told;
  int changes = 0;
  auto watch = output.onDefaultOutputChanged([&] {
    std::lock_guard lock(mutex);
    ++changes;
    told.notify_all();
  });
  ASSERT_TRUE(watch);
  ASSERT_EQ(server.pactl("load-module module-null-sink sink_name=other"), 0);
  ASSERT_EQ(server.pactl("set-default-sink other"), 0);
  std::unique_lock lock(mutex);
  EXPECT_TRUE(told.wait_for(lock, std::chrono::seconds(10), [&] { return changes > 0; }));
  lock.unlock();
  watch.reset();  // no call after this
}

TEST(PulseAudioOutputTest, AServerThatStopsFailsEveryCallWithoutAHang) {
  PulseTestServer server;
  TAMSEL_REQUIRE_PULSE_SERVER(server);
  auto connection = PulseConnection::connect(server.server(), Clock::monotonic());
  ASSERT_TRUE(connection);
  PulseAudioOutput output(*connection);
  PulseOutputVolume volume(*connection);
  auto stream = output.openStream({16000, 1}, "Echo");
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->write(std::vector<float>(16000 * 5, 0.25f)));
  Heard heard;
  (*stream)->drain(heard.callback());

  server.stop();
  EXPECT_EQ(heard.wait(), false);
  const auto started = std::chrono::steady_clock::now();
  auto read = volume.volume();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().description().rfind("audio: read the output volume: ", 0), 0u) << read.error().description();
  EXPECT_FALSE(volume.setVolume(0.5f));
  auto another = output.openStream({16000, 1}, "Sound cue");
  ASSERT_FALSE(another);
  EXPECT_EQ(another.error().description().rfind("audio: play Sound cue: ", 0), 0u) << another.error().description();
  EXPECT_FALSE((*stream)->write(std::vector<float>(10, 0.1f)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tamsel::platform
