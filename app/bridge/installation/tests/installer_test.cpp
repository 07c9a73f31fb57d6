#include <future>

#include <sys/wait.h>

#include "app/bridge/installation/tests/installation_fixture.h"

namespace tamsel::app::bridge::installation::testing {
namespace {

class InstallerTest : public ::testing::Test {
 protected:
  bool ensureCurrent() { return installation.installer->ensureCurrent(installation.descriptor); }
  std::vector<std::string> newLines() {
    std::vector<std::string> lines;
    while (auto line = installation.log->next(0s)) lines.push_back(*line);
    return lines;
  }
  std::string installing(const std::string& verb) const {
    return "IME INSTALL: " + verb + " " + installation.descriptor.string() + " from the embedded archive " +
           installation.digest.substr(0, 12);
  }

  platform::ManualClock clock;
  TestInstallation installation{clock};
  SilentSocket socket{installation.folder.path() / "silent.sock"};
};

TEST_F(InstallerTest, InstallsKeepsAndReinstallsTheRegistration) {
  ASSERT_EQ(installation.digest.size(), 64u);
  EXPECT_EQ(InputMethodInstaller::sha256(installation.program), installation.digest);
  EXPECT_EQ(InputMethodInstaller::sha256(installation.folder.path() / "missing"), std::nullopt);

  EXPECT_TRUE(ensureCurrent());
  EXPECT_EQ(newLines(), (std::vector<std::string>{installing("installing"), "IME INSTALL: done"}));
  EXPECT_EQ(installation.registeredExecutable(), fs::canonical(installation.program).string());
  EXPECT_EQ(installation.stampText(), installation.digest);

  // Current: nothing logged, nothing written.
  const auto written = fs::last_write_time(installation.descriptor);
  EXPECT_TRUE(ensureCurrent());
  EXPECT_TRUE(newLines().empty());
  EXPECT_EQ(fs::last_write_time(installation.descriptor), written);

  // The registration gone while the stamp matches: installed again.
  fs::remove(installation.descriptor);
  EXPECT_TRUE(ensureCurrent());
  EXPECT_EQ(newLines(), (std::vector<std::string>{installing("installing"), "IME INSTALL: done"}));
  EXPECT_TRUE(registrationExists(installation.descriptor));
}

TEST_F(InstallerTest, ReplacingStopsTheRunningCopyAndKillsOneThatIgnoresSIGTERM) {
  ASSERT_TRUE(ensureCurrent());
  newLines();
  // The scripted input method ignores SIGTERM (it says so and stays).
  ScriptedPeer running({socket.path().string()});
  running.configure("hold-phases");  // answered once its SIGTERM handler is in place
  ASSERT_EQ(installation.installer->runningPIDs(), std::vector<std::int32_t>{running.pid()});
  fs::remove(installation.installer->environment().stampFile);

  // The clock moves past the stop's timeout only once the peer has the SIGTERM: moved at once, the
  // SIGKILL could come before the peer ever ran its handler.
  auto answer = std::async(std::launch::async, [this] { return ensureCurrent(); });
  EXPECT_EQ(running.nextStartingWith("sigterm"), "sigterm");
  advanceWhenWaiting(clock, InputMethodInstaller::stopTimeout);
  EXPECT_TRUE(answer.get());
  const std::string pid = std::to_string(running.pid());
  EXPECT_EQ(newLines(), (std::vector<std::string>{installing("replacing"),
                                                  "IME INSTALL: stopping the running input method ([" + pid + "])",
                                                  "IME INSTALL: " + pid + " did not exit in 3 s; killing it",
                                                  "IME INSTALL: done"}));
  int status = 0;
  ASSERT_EQ(::waitpid(running.pid(), &status, 0), running.pid());
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(installation.stampText(), installation.digest);
  EXPECT_TRUE(installation.installer->runningPIDs().empty());
}

TEST_F(InstallerTest, ACopyOfAnotherSessionIsLeftRunning) {
  ASSERT_TRUE(ensureCurrent());
  newLines();
  // Another session's TamselInput (its own runtime folder, its own Tamsel) and this one's.
  ScriptedPeer other({socket.path().string()}, {"XDG_RUNTIME_DIR=" + (installation.folder.path() / "other-run").string()});
  ScriptedPeer ours({socket.path().string()});
  other.configure("hold-phases");
  ours.configure("hold-phases");
  ASSERT_EQ(installation.installer->runningPIDs(), std::vector<std::int32_t>{ours.pid()});

  fs::remove(installation.installer->environment().stampFile);
  auto answer = std::async(std::launch::async, [this] { return ensureCurrent(); });
  EXPECT_EQ(ours.nextStartingWith("sigterm"), "sigterm");
  advanceWhenWaiting(clock, InputMethodInstaller::stopTimeout);
  EXPECT_TRUE(answer.get());
  int status = 0;
  ASSERT_EQ(::waitpid(ours.pid(), &status, 0), ours.pid());
  EXPECT_EQ(::waitpid(other.pid(), &status, WNOHANG), 0) << "the other session's copy was stopped";
  EXPECT_EQ(::kill(other.pid(), 0), 0);
}

TEST_F(InstallerTest, CodeThatIsNotTheBuildsIsNeverLeftRegistered) {
  const std::string zeros(64, '0');
  struct Case {
    std::string name;
    std::function<void()> prepare;
    bool answer;
    std::string firstLine;
    std::string executable;  // what the registration names afterwards
  };
  const std::string program = fs::canonical(installation.program).string();
  const fs::path other = installation.folder.path() / "other" / "TamselInput";
  std::vector<Case> cases{
      {"registration of another copy, stamp current",
       [&] {
         fs::create_directories(other.parent_path());
         fs::copy_file(installation.program, other);
         ASSERT_TRUE(platform::sim::writeInputMethodDescriptor(
             installation.registry, {bundleID, bundleID, "Tamsel Input", other.string(), true}));
       },
       true, installing("replacing"), program},
      {"program modified after registration",
       [&] { std::ofstream(installation.program, std::ios::app) << "tampered"; }, false,
       "IME INSTALL: failed: digest mismatch: " + program + " is ", "<none>"},
      {"manifest digest wrong on a fresh install",
       [&] {
         fs::remove(installation.descriptor);
         installation.writeManifest(zeros);
       },
       false, "IME INSTALL: failed: digest mismatch: " + program + " is ", "<none>"},
      {"no manifest", [&] { fs::remove(installation.programs / (bundleID + ".manifest.json")); }, false,
       "IME INSTALL: no embedded input method in this build", "<none>"},
  };
  ASSERT_TRUE(ensureCurrent());
  newLines();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stamp = installation.stampText();
    c.prepare();
    EXPECT_EQ(ensureCurrent(), c.answer);
    const auto lines = newLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with(c.firstLine)) << lines.front();
    EXPECT_EQ(installation.registeredExecutable(), c.executable);
    if (!c.answer) {
      EXPECT_EQ(installation.stampText(), stamp) << "a refusal leaves the stamp";
    }
  }
}

TEST_F(InstallerTest, StaleRestartsAreAllowedOnceAMinute) {
  ScriptedPeer running({socket.path().string()});
  running.configure("hold-phases");  // answered once its SIGTERM handler is in place
  ASSERT_EQ(installation.installer->runningPIDs().size(), 1u);
  const std::string pid = std::to_string(running.pid());

  // Not a running input method: left alone, and the allowance is used up all the same.
  installation.installer->restartStale(1);
  EXPECT_EQ(newLines(), std::vector<std::string>{"IME RESTART: rejected peer 1 is not a running " + bundleID +
                                                 "; left alone"});
  clock.advance(30s);
  installation.installer->restartStale(running.pid());
  EXPECT_TRUE(newLines().empty());

  clock.advance(31s);  // 61 s after the first
  auto restarted = std::async(std::launch::async, [&] { installation.installer->restartStale(running.pid()); });
  advanceWhenWaiting(clock, InputMethodInstaller::stopTimeout);
  restarted.get();
  EXPECT_EQ(newLines(), (std::vector<std::string>{
                            "IME RESTART: " + pid + " changed on disk since it started; stopping the engine process so IBus starts it again",
                            "IME INSTALL: stopping the running input method ([" + pid + "])",
                            "IME INSTALL: " + pid + " did not exit in 3 s; killing it"}));
  installation.installer->restartStale(std::nullopt);
  EXPECT_TRUE(newLines().empty()) << "within a minute of the last allowed one";
}

}  // namespace
}  // namespace tamsel::app::bridge::installation::testing
