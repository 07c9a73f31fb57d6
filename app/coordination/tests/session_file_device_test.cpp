// A whole session on the file-backed device: espeak-ng speech with sox-added silence, played in
// real time on a ManualClock, captured, fed to the real engine over random weights and drained on a
// drain request. The words are the random model's; the session's bookkeeping is what is checked.
#include <cmath>

#include <gtest/gtest.h>

#include "app/capture/audio_engine.h"
#include "app/coordination/session.h"
#include "app/coordination/tests/session_test_support.h"
#include "engine/adapter/testing/tiny_engine_pack.h"
#include "ime-model/route/late_submit_decision_gate.h"
#include "platform/audio_device/audio_device_catalog.h"
#include "platform/audio_device/virtual_audio_devices.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/session/notification_center.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "platform/accessibility/accessibility_memory.h"
#include "platform/async/main_queue.h"
#include "platform/sim/desk_world.h"
#include "ime-model/text/unicode_text.h"
#include "engine/driver/dictation_recording.h"
#include <fstream>
#include <nlohmann/json.hpp>

namespace tamsel::app::coordination {
namespace {

using capture::EndMode;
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
  // The recorder keeps the dictation (recording is on) and checks the notes field 30 s later.
  platform::ManualClock recorderClock;
  platform::MainQueue recorderMain;
  platform::sim::DeskWorld desk{recorderClock};
  const std::int32_t self = desk.launchApplication("org.tamsel.app", "Tamsel");
  const std::int32_t notes = desk.launchApplication("org.example.notes", "Notes");
  const std::int64_t field = *desk.addField(*desk.addWindow(notes, "Draft", {0, 0, 800, 600}), {.value = {}, .placeholder = {}});
  desk.setTrusted(self, true);
  desk.focusField(field);
  platform::accessibility::AccessibilityMemory access{desk, self};
  reports::DictationRecorder recorder({.log = sink.logs().text,
                                       .clock = recorderClock,
                                       .main = recorderMain,
                                       .accessibility = &access,
                                       .folders = reports::DictationRecorder::Folders::under(folder.path(), "Tamsel"),
                                       .recordDictations = [] { return true; }});
  const engine::adapter::testing::TinyEnginePack pack;
  engine::adapter::testing::TinyQwenEngine tiny(pack, [&](engine::adapter::QwenEngineEnvironment& environment) {
    environment.recordingBase = [&](const std::string& key) { return recorder.base(key); };
    environment.recordingOpened = [&](const std::string& key, const std::string& inference,
                                      std::shared_ptr<engine::DictationRecording> recording) {
      recorder.opened(key, inference, std::move(recording));
    };
    environment.recordingAbandoned = [&](const std::string& key, bool ended) { recorder.abandon(key, ended); };
  });
  auto presentation = std::make_shared<testing::RecordingPresentation>();
  std::vector<SessionResult> results;
  Session::Parameters parameters;
  parameters.id = platform::Uuid::random();
  parameters.textPresentation = presentation;
  parameters.onComplete = [&](const SessionResult& result) { results.push_back(result); };
  parameters.targetApp.pid = notes;
  parameters.targetApp.bundleID = "org.example.notes";
  ime_model::LateSubmitDecisionGate gate;
  gate.begin(parameters.id, false);
  parameters.sealLateSubmitDecision = [&](platform::Uuid id, bool) -> platform::async::Async<std::optional<bool>> {
    co_return gate.seal(id);
  };
  Session::Services services;
  services.audioEngine = file.engine.get();
  services.transcriptionService = tiny.engine();
  services.clock = &file.clock;
  services.logs = sink.logs();
  services.recorder = &recorder;
  auto session = Session::make(std::move(services), parameters);
  run(session->start("English", 200));  // the engine takes language names
  run(session->routeDidBecomeActive(std::nullopt));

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
  auto ending = platform::async::detached(session->end(EndMode::commit(false), nullptr));
  ASSERT_TRUE(testing::eventually([&] {
    file.clock.advance(std::chrono::milliseconds(10));
    return ending.isFinished();
  }));
  ASSERT_EQ(results.size(), 1u);
  const auto* committed = std::get_if<SessionResult::Committed>(&results[0].value);
  ASSERT_NE(committed, nullptr) << "the session commits";
  EXPECT_EQ(committed->id, parameters.id);
  EXPECT_EQ(committed->text, session->diag()->snapshot().finalText);
  EXPECT_FALSE(committed->submitted);
  const auto calls = presentation->callsSnapshot();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("beginCommitText("); }), 1)
      << "the presentation receives the text exactly once";
  const std::string sent = committed->text.empty() ? "" : committed->text + " ";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "beginCommitText(" + sent + ",nosubmit,50)"), 1) << "and it is the committed text";
  EXPECT_EQ(sink.linesStartingWith("SESSION: finishIME start id=" + shortID(parameters.id) + " mode=commit").size(), 1u)
      << "one final done reaches the terminal operation";
  const auto drain = sink.linesStartingWith("SESSION drain: id=" + shortID(parameters.id));
  ASSERT_EQ(drain.size(), 1u);
  EXPECT_NE(drain[0].find("reason=voice-ended"), std::string::npos) << drain[0];
  EXPECT_NE(drain[0].find("speechConfirmed=true"), std::string::npos) << drain[0];
  const auto captured = session->diag()->snapshot().capturedSamples;
  EXPECT_EQ(sink.linesStartingWith("SESSION wav-hash: id=" + shortID(parameters.id) + " samples=" + std::to_string(captured) +
                                   " hash=0x" ).size(),
            1u);
  EXPECT_EQ(run(tiny.engine()->openSessions()), 0u) << "the recogniser session was finished";
  EXPECT_EQ(tiny.gate().state().interactiveSessions, 0);
  EXPECT_EQ(file.engine->registeredCaptureCount(), 0u);
  EXPECT_FALSE(run(session->state()).tasksRunning);

  // The recording: in the kept folder, with what became of the text and, 30 s on, whether it stayed.
  std::vector<std::filesystem::path> recordings;
  for (const auto& day : std::filesystem::directory_iterator(folder.path() / "Tamsel" / "dictations"))
    for (const auto& made : std::filesystem::directory_iterator(day)) recordings.push_back(made.path());
  ASSERT_EQ(recordings.size(), 1u);
  auto lastLine = [&](std::string_view kind) -> std::optional<nlohmann::json> {
    std::ifstream in(recordings[0] / "events.jsonl");
    std::optional<nlohmann::json> found;
    for (std::string line; std::getline(in, line);) {
      auto parsed = nlohmann::json::parse(line);
      if (parsed.value("kind", "") == kind) found = parsed;
    }
    return found;
  };
  ASSERT_TRUE(testing::eventually([&] { return lastLine("inserted").has_value(); }));
  EXPECT_EQ(lastLine("inserted")->value("text", "?"), committed->text);
  EXPECT_EQ(lastLine("inserted")->value("mode", "?"), "commit");
  if (!committed->text.empty()) {
    ASSERT_TRUE(testing::eventually([&] { return recorderClock.pendingWakes() > 0; }));
    desk.setAttribute({platform::accessibility::AXElementRef::Kind::field, notes, field}, platform::accessibility::AXNames::value,
                      platform::accessibility::AXValue(u"Notes: " + ime_model::unicode::toUTF16(committed->text)));
    recorderClock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(testing::eventually([&] { return lastLine("kept").has_value(); }));
    EXPECT_EQ(lastLine("kept")->value("kept", false), true);
    EXPECT_EQ(lastLine("kept")->value("after", 0.0), 30.0);
  }
}

}  // namespace
}  // namespace tamsel::app::coordination
