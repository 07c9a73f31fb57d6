// A whole session on the file-backed device: espeak-ng speech with sox-added silence, played in
// real time on a ManualClock, captured, fed and drained on a drain request.
#include <cmath>

#include <gtest/gtest.h>

#include "app/capture/audio_engine.h"
#include "app/coordination/session.h"
#include "app/coordination/tests/session_test_support.h"
#include "platform/audio_device/audio_device_catalog.h"
#include "platform/audio_device/virtual_audio_devices.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/session/notification_center.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::coordination {
namespace {

using capture::EndMode;
using capture::TranscriptEvent;
using testing::run;

// The capture engine over a WAV played by the file device, which goes on with silence at its end.
struct FileEngine {
  explicit FileEngine(const std::filesystem::path& wav) {
    auto device = platform::FileAudioDevice::open(wav, platform::AtSourceEnd::silence, clock);
    EXPECT_TRUE(device);
    std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
    backends.push_back(std::move(*device));
    catalog = std::make_unique<platform::AudioDeviceCatalog>(std::move(backends));
    inputs = std::make_unique<capture::DeviceCatalog>(*catalog, notifications);
    engine = std::make_unique<capture::AudioEngine>(*inputs, output, [](std::string_view) {}, clock);
    EXPECT_TRUE(testing::eventually([&] { return !inputs->inputDevices().empty(); }));
  }
  platform::ManualClock clock;
  std::unique_ptr<platform::AudioDeviceCatalog> catalog;
  platform::session::RecordingNotificationCenter notifications;
  std::unique_ptr<capture::DeviceCatalog> inputs;
  platform::NullAudioOutput output;
  std::unique_ptr<capture::AudioEngine> engine;
};

TEST(SessionFileDeviceTest, ASpokenFileDrainsOnTheRequestIntoOneDone) {
  platform::testing::TempFolder folder("session-wav");
  const auto spoken = folder.path() / "spoken.wav";
  const auto wav = folder.path() / "dictation.wav";
  platform::testing::runCommand("espeak-ng -w " + spoken.string() + " 'please send the report today'");
  platform::testing::runCommand("sox " + spoken.string() + " -r 16000 " + wav.string() + " pad 0.3 0.6");
  FileEngine file(wav);
  testing::LogSink sink;
  auto engine = std::make_shared<testing::ScriptedEngine>();
  engine->result.text = "please send the report today";
  auto presentation = std::make_shared<testing::RecordingPresentation>();
  reports::DictationRecorder recorder(sink.logs().text);
  std::vector<SessionResult> results;
  Session::Parameters parameters;
  parameters.id = platform::Uuid::random();
  parameters.textPresentation = presentation;
  parameters.onComplete = [&](const SessionResult& result) { results.push_back(result); };
  auto session = Session::make(Session::Services{file.engine.get(), engine, &file.clock, sink.logs(), &recorder, "", 
                                                 engine::VoiceActivityTracker::make, {}},
                               parameters);
  run(session->start("en", 200));
  auto ch2 = run(session->state()).ch2;
  ASSERT_TRUE(ch2);

  // Plays the file up to its trailing silence, 10 ms at a time, as fast as capture keeps up.
  auto play = [&](std::int64_t until) {
    for (std::int64_t at = 160; at <= until; at += 160) {
      file.clock.advance(std::chrono::milliseconds(10));
      ASSERT_TRUE(testing::eventually([&] { return session->diag()->snapshot().capturedSamples >= at; })) << at;
    }
  };
  std::int64_t speechEnd = 0;
  {
    const auto result = platform::testing::runProgram({"/bin/sh", "-c", "soxi -s " + spoken.string()});
    speechEnd = std::llround(std::stod(result.output) * 16000.0 / 22050.0) + 4800;
  }
  play(speechEnd + 3200);  // 0.2 s into the silence
  session->drainSignal()->set(DrainRequest{EndMode::commit(false), nullptr});

  std::vector<TranscriptEvent> events;
  ASSERT_TRUE(testing::eventually([&] {
    file.clock.advance(std::chrono::milliseconds(10));
    for (auto& event : ch2->drain()) events.push_back(std::move(event));
    return ch2->finished();
  }));
  for (auto& event : ch2->drain()) events.push_back(std::move(event));
  int done = 0;
  for (const auto& event : events) done += std::holds_alternative<TranscriptEvent::Done>(event.value);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(std::get<TranscriptEvent::Done>(events.back().value).text, "please send the report today");
  const auto drain = sink.linesStartingWith("SESSION drain: id=" + shortID(parameters.id));
  ASSERT_EQ(drain.size(), 1u);
  EXPECT_NE(drain[0].find("reason=voice-ended"), std::string::npos) << drain[0];
  EXPECT_NE(drain[0].find("speechConfirmed=true"), std::string::npos) << drain[0];
  const auto captured = session->diag()->snapshot().capturedSamples;
  EXPECT_EQ(static_cast<std::int64_t>(engine->fedSamples().size()), captured);
  EXPECT_EQ(sink.linesStartingWith("SESSION wav-hash: id=" + shortID(parameters.id) + " samples=" + std::to_string(captured) +
                                   " hash=0x" ).size(),
            1u);
  EXPECT_EQ(file.engine->registeredCaptureCount(), 0u);
  run(session->terminatePipelines(false));
  EXPECT_TRUE(results.empty()) << "the result of a normal end comes with the route's terminal operation";
}

}  // namespace
}  // namespace tamsel::app::coordination
