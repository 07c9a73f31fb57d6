// The automation hook: request values, the audio loader against numpy on a sox-made file, the
// marker's checks, and dictations through the hook on the in-memory desktop.
#include "app/coordination/harness_request.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "app/coordination/tests/coordinator_rig.h"
#include "platform/audio_file/audio_file.h"
#include "platform/session/distributed_notification_center_recording.h"
#include "platform/testing/run_command.h"

namespace tamsel::app::coordination {
namespace {

using namespace testing;
using capture::EndMode;

TEST(HarnessRequestTest, ModeAndRateReadAsTheirTablesSay) {
  struct Row {
    platform::session::UserInfo info;
    HarnessRequest expected;
  };
  const Row rows[] = {
      {{}, {EndMode::commit(false), 1}},
      {{{"mode", "submit"}}, {EndMode::commit(true), 1}},
      {{{"mode", "Submit"}}, {EndMode::commit(false), 1}},
      {{{"mode", "cancel"}}, {EndMode::cancel(), 1}},
      {{{"rate", "fast"}}, {EndMode::commit(false), 0}},
      {{{"rate", "0"}}, {EndMode::commit(false), 0}},
      {{{"rate", "-2"}}, {EndMode::commit(false), 0}},
      {{{"rate", "nan"}}, {EndMode::commit(false), 0}},
      {{{"rate", "abc"}}, {EndMode::commit(false), 1}},
      {{{"rate", "realtime"}}, {EndMode::commit(false), 1}},
      {{{"rate", ""}}, {EndMode::commit(false), 1}},
      {{{"rate", "2.5"}}, {EndMode::commit(false), 2.5}},
  };
  for (const auto& row : rows) {
    const auto got = harnessRequestOf(row.info);
    EXPECT_EQ(got, row.expected) << (row.info.empty() ? "" : row.info.begin()->first + "=" + row.info.begin()->second);
  }
}

TEST(HarnessRequestTest, TheLoaderMatchesNumpysChannelAverageAndLinearResampling) {
  platform::testing::TempFolder folder("harness-loader");
  const auto wav = folder.path() / "stereo.wav";
  const auto expected = folder.path() / "expected.f32";
  platform::testing::runCommand("sox -n -r 48000 -c 2 -b 16 " + wav.string() + " synth 3 sine 440 sine 1250 gain -3");
  const std::string script =
      "import numpy as np, subprocess, sys\n"
      "raw = subprocess.run(['sox', sys.argv[1], '-t', 'raw', '-e', 'signed', '-b', '16', '-'], capture_output=True, check=True).stdout\n"
      "x = (np.frombuffer(raw, dtype='<i2').astype(np.float32) / 32768).reshape(-1, 2)\n"
      "mono = (x[:, 0] + x[:, 1]) * np.float32(0.5)\n"
      "n = len(mono) * 16000 // 48000\n"
      "p = np.arange(n) * 3.0\n"
      "i = p.astype(np.int64)\n"
      "a = mono[np.minimum(i, len(mono) - 1)]; b = mono[np.minimum(i + 1, len(mono) - 1)]\n"
      "(a + (b - a) * (p - i).astype(np.float32)).astype('<f4').tofile(sys.argv[2])\n";
  std::ofstream(folder.path() / "reference.py") << script;
  platform::testing::runCommand("/usr/bin/python3 " + (folder.path() / "reference.py").string() + " " + wav.string() + " " +
                                expected.string());
  std::ifstream in(expected, std::ios::binary);
  std::vector<float> reference(48000);
  in.read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(reference.size() * sizeof(float)));
  ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(48000 * sizeof(float)));

  const auto loaded = loadHarnessAudio(wav, std::nullopt);
  ASSERT_EQ(loaded.size(), 48000u);
  double worst = 0;
  for (std::size_t k = 0; k < loaded.size(); ++k) worst = std::max(worst, std::abs(double(loaded[k]) - reference[k]));
  EXPECT_LT(worst, 1e-6);

  struct Cut {
    const char* maxSeconds;
    std::size_t samples;
  };
  const Cut cuts[] = {{"0.5", 8000}, {"0", 48000}, {"-1", 48000}, {"abc", 48000}, {"10", 48000},
                      {"inf", 0},    {"1e300", 0}};  // beyond a 64-bit sample count: refused
  for (const auto& cut : cuts) EXPECT_EQ(loadHarnessAudio(wav, std::string(cut.maxSeconds)).size(), cut.samples) << cut.maxSeconds;
  EXPECT_TRUE(loadHarnessAudio(folder.path() / "missing.wav", std::nullopt).empty());
}

TEST(HarnessRequestTest, TheMarkerCountsOnlyAsARegularFileOfThisUser) {
  platform::testing::TempFolder folder("harness-marker");
  const auto marker = folder.path() / "harness-enabled";
  EXPECT_FALSE(harnessMarkerAccepted(marker));
  std::ofstream(folder.path() / "elsewhere") << "";
  std::filesystem::create_symlink(folder.path() / "elsewhere", marker);
  EXPECT_FALSE(harnessMarkerAccepted(marker)) << "a link, even to a good file";
  std::filesystem::remove(marker);
  std::filesystem::create_directory(marker);
  EXPECT_FALSE(harnessMarkerAccepted(marker));
  std::filesystem::remove(marker);
  std::ofstream(marker) << "";
  EXPECT_TRUE(harnessMarkerAccepted(marker));
  if (::geteuid() == 0) {  // only root can give the file away
    ASSERT_EQ(::chown(marker.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(harnessMarkerAccepted(marker)) << "another user's marker";
  }
}

struct HarnessRig : CoordinatorRig {
  ~HarnessRig() {
    if (coordinator && !stopped) stop();  // while the centre is still there
  }
  // Builds the coordinator with the hook's centre and marker; the marker is made when `marker`.
  void build(bool canary, bool marker) {
    if (marker) std::ofstream(folder.path() / "harness-enabled") << "";
    std::filesystem::create_directories(folder.path() / "group");
    distributed = std::make_unique<platform::session::RecordingDistributedNotificationCenter>();
    make([&](ResidentDictationCoordinator::Setup& setup) {
      setup.canary = canary;
      setup.distributedNotifications = distributed.get();
      setup.harnessMarkerURL = [this] { return std::optional(folder.path() / "harness-enabled"); };
    });
    auto starting = platform::async::spawn(main.executor(), coordinator->start());
    EXPECT_TRUE(main.runUntil([&] { return starting.isFinished(); }));
  }
  void send(std::string_view name, platform::session::UserInfo info) {
    distributed->receive({std::string(name), std::move(info)});
    main.runPending();
  }
  std::vector<platform::session::Notification> posted(std::string_view name) const {
    std::vector<platform::session::Notification> found;
    for (const auto& notice : distributed->posted())
      if (notice.name == name) found.push_back(notice);
    return found;
  }
  std::string spokenFile() {
    const auto wav = folder.path() / "spoken.wav";
    EXPECT_TRUE(platform::writeWAV(wav, platform::AudioData{{16000, 1}, speech(8000)}, platform::AudioSampleEncoding::float32));
    return wav.string();
  }
  std::unique_ptr<platform::session::RecordingDistributedNotificationCenter> distributed;
};

using Coordinator = ResidentDictationCoordinator;

TEST(CoordinatorHarness, TheHookIsInstalledOnlyInACanaryBuildWithTheMarker) {
  struct Row {
    bool canary;
    bool marker;
    bool installed;
  };
  for (const Row row : {Row{false, true, false}, Row{true, false, false}, Row{true, true, true}}) {
    SCOPED_TRACE(std::string("canary=") + (row.canary ? "1" : "0") + " marker=" + (row.marker ? "1" : "0"));
    HarnessRig rig;
    rig.build(row.canary, row.marker);
    EXPECT_EQ(rig.coordinator->harnessInstalled(), row.installed);
    rig.send(Coordinator::harnessReadinessRequestNotification, {{"requestID", "r1"}});
    rig.send(Coordinator::harnessDictateNotification, {{"requestID", "r2"}, {"wav", rig.spokenFile()}});
    EXPECT_EQ(rig.posted(Coordinator::harnessReadinessStatusNotification).size(), row.installed ? 1u : 0u);
    EXPECT_EQ(rig.coordinator->hotkeyState().which() == Case::locked, row.installed);
    const auto lines = rig.sink.unifiedLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info Installed lifecycle harness enabled"), row.installed ? 1 : 0);
  }
}

TEST(CoordinatorHarness, RequestsAreAnsweredAndAStartedDictationCommitsItsInjectedAudio) {
  HarnessRig rig;
  rig.build(true, true);
  using platform::session::UserInfo;
  rig.send(Coordinator::harnessReadinessRequestNotification, {});
  rig.send(Coordinator::harnessDictateNotification, {{"requestID", "no-wav"}});
  EXPECT_TRUE(rig.distributed->posted().empty()) << "incomplete requests get no answer";

  rig.send(Coordinator::harnessReadinessRequestNotification, {{"requestID", "r1"}});
  rig.send(Coordinator::harnessDictateNotification, {{"requestID", "missing"}, {"wav", (rig.folder.path() / "none.wav").string()}});
  rig.send(Coordinator::harnessDictateNotification, {{"requestID", "huge"}, {"wav", rig.spokenFile()}, {"maxSeconds", "inf"}});
  auto done = rig.posted(Coordinator::harnessDoneNotification);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].userInfo, (UserInfo{{"requestID", "missing"}, {"transcript", ""}}));
  EXPECT_EQ(done[1].userInfo, (UserInfo{{"requestID", "huge"}, {"transcript", ""}}));
  EXPECT_EQ(rig.posted(Coordinator::harnessReadinessStatusNotification)[0].userInfo, (UserInfo{{"requestID", "r1"}, {"ready", "1"}}));

  rig.send(Coordinator::harnessDictateNotification, {{"requestID", "go"}, {"wav", rig.spokenFile()}, {"rate", "fast"}});
  ASSERT_EQ(rig.coordinator->hotkeyState().which(), Case::locked);
  const auto id = (*rig.coordinator->hotkeyState().session())->id();
  EXPECT_EQ(rig.audio->registeredCaptureCount(), 0u) << "no microphone";
  rig.send(Coordinator::harnessReadinessRequestNotification, {{"requestID", "r2"}});
  EXPECT_EQ(rig.posted(Coordinator::harnessReadinessStatusNotification)[1].userInfo, (UserInfo{{"requestID", "r2"}, {"ready", "0"}}));
  rig.send(Coordinator::harnessDictateNotification, {{"requestID", "busy"}, {"wav", rig.spokenFile()}});
  EXPECT_EQ(rig.posted(Coordinator::harnessDoneNotification).back().userInfo, (UserInfo{{"requestID", "busy"}, {"transcript", ""}}));

  const auto completion = rig.completion(id);
  ASSERT_TRUE(completion);
  // The injected audio ended the session with a commit of its text; the finalizing handler opened
  // its gate, so the commit completes committed.
  EXPECT_TRUE(rig.presentationHas("beginCommitText(hello world ,nosubmit,50)"));
  EXPECT_EQ(*completion, (TamselManagedSessionCompletion{TamselManagedSessionCompletion::Committed{id, "hello world", false}}));

  // What the completion handling does with it: the answer 0.3 s later, once.
  const auto before = rig.posted(Coordinator::harnessDoneNotification).size();
  rig.coordinator->recordHarnessTranscript(id, "hello world");
  rig.coordinator->answerHarnessRequest(id);
  rig.coordinator->answerHarnessRequest(id);
  rig.main.runPending();  // the answer's wait begins
  rig.advance(std::chrono::milliseconds(290));
  EXPECT_EQ(rig.posted(Coordinator::harnessDoneNotification).size(), before);
  rig.advance(std::chrono::milliseconds(10));
  done = rig.posted(Coordinator::harnessDoneNotification);
  ASSERT_EQ(done.size(), before + 1);
  EXPECT_EQ(done.back().userInfo, (UserInfo{{"requestID", "go"}, {"transcript", "hello world"}}));
}

}  // namespace
}  // namespace tamsel::app::coordination
