#pragma once
// A test installation of the input method: the scripted input method copied into a private program
// folder as "TamselInput" with its manifest, a private registry folder and stamp file, the socket
// server of the bridge tests, and the desktop's registry in memory (or a scripted one).
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "app/bridge/installation/input_method_control.h"
#include "app/bridge/tests/ipc_server_fixture.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/async/task.h"
#include "platform/input_sources/input_sources_memory.h"
#include "platform/base/file.h"
#include "platform/os/unique_fd.h"
#include "platform/os/user_folders.h"
#include "platform/sim/sim_desk_paths.h"
#include "platform/testing/build_paths.h"

namespace tamsel::app::bridge::installation::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bridge::testing::Lines;
using bridge::testing::ScriptedPeer;
using platform::input_sources::InputSources;

inline const std::string bundleID = "org.tamsel.tests.imeInstallPeer";

// The digest as sha256sum prints it: a second opinion on the installer's own.
inline std::string sha256sum(const fs::path& file) {
  std::string command = "sha256sum '" + file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  char digest[65] = {};
  const bool read = pipe && std::fread(digest, 1, 64, pipe) == 64;
  if (pipe) ::pclose(pipe);
  return read ? std::string(digest, 64) : std::string();
}

// Moves `clock` by `step` once something waits on it (the waiter computes its deadline first).
inline void advanceWhenWaiting(platform::ManualClock& clock, platform::Clock::Duration step) {
  const auto bound = std::chrono::steady_clock::now() + 20s;
  while (clock.pendingWakes() == 0 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  clock.advance(step);
}

// A listening socket that accepts nobody: a scripted input method connects to it and stays.
class SilentSocket {
 public:
  explicit SilentSocket(const fs::path& path) : path_(path), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_.get(), 8), 0);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  platform::UniqueFd fd_;
};

// A registry whose answers the test sets: pending enables, failing selections, duplicates.
class ScriptedSources final : public InputSources {
 public:
  using InputSources::InputSources;
  std::int32_t registerInputSource(const InputSource& descriptor) override {
    calls.push_back("register " + descriptor.sourceID);
    if (registerStatus != 0) return registerStatus;
    if (std::none_of(sources.begin(), sources.end(), [&](const auto& s) { return s.sourceID == descriptor.sourceID; })) {
      sources.push_back(descriptor);
    }
    return 0;
  }
  std::int32_t enable(const std::string& sourceID) override {
    calls.push_back("enable " + sourceID);
    if (!enablePending) source(sourceID).enabled = true;
    return enableStatus;
  }
  std::int32_t disable(const std::string& sourceID) override {
    source(sourceID).enabled = false;
    return 0;
  }
  std::int32_t select(const std::string& sourceID) override {
    calls.push_back("select " + sourceID);
    if (unknownUntilSelections > 0) {
      --unknownUntilSelections;
      return -50;
    }
    if (selectStatus == 0) source(sourceID).selected = true;
    return selectStatus;
  }
  std::expected<std::int32_t, std::string> openApplication(const std::string& executable) override {
    calls.push_back("open " + executable);
    return 4242;
  }
  std::optional<std::chrono::system_clock::time_point> loginStartedAt() const override { return login; }
  bool asksBeforeEnabling() const override { return asks; }
  bool startsEngineOnSelect() const override { return startsOnSelect; }
  InputSource& source(const std::string& sourceID) {
    auto found = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.sourceID == sourceID; });
    EXPECT_NE(found, sources.end()) << sourceID;
    return *found;
  }

  std::vector<InputSource> sources;
  std::int32_t registerStatus = 0;
  std::int32_t enableStatus = 0;
  bool enablePending = false;  // an enable that the user has yet to allow, or one the registry never lists
  bool asks = true;            // a desktop that asks its user (where a pending enable waits)
  bool startsOnSelect = false;  // a selection starts the engine's program (IBus runs its component's exec)
  std::int32_t selectStatus = 0;
  int unknownUntilSelections = 0;  // the daemon refuses this many selections (no engine registered yet)
  std::optional<std::chrono::system_clock::time_point> login;
  std::vector<std::string> calls;

 protected:
  std::vector<InputSource> all() const override { return sources; }
};

// The program folder, registry and stamp of one test, and the installer over them.
class TestInstallation {
 public:
  explicit TestInstallation(platform::Clock& clock, std::shared_ptr<Lines> lines = std::make_shared<Lines>())
      : log(std::move(lines)) {
    EXPECT_TRUE(platform::ensurePrivateFolder(programs));
    fs::copy_file(platform::testing::buildPath(TAMSEL_BRIDGE_PEER), program);
    fs::permissions(program, fs::perms::owner_all);
    digest = sha256sum(program);
    writeManifest(digest);
    InputMethodInstaller::Environment environment{platform::Installation{programs, TAMSEL_TEAM_ID}, bundleID,
                                                  "Tamsel Input", folder.path() / "data" / "Tamsel" / "input-method.sha256",
                                                  &clock, [log = log](std::string_view line) { log->push(std::string(line)); }};
    installer = std::make_shared<InputMethodInstaller>(environment);
    ScriptedPeer::program_path = program.string();
  }
  void writeManifest(const std::string& sha256) const {
    std::ofstream(programs / (bundleID + ".manifest.json"))
        << R"({"program": "TamselInput", "sha256": ")" << sha256 << R"(", "team": ")" << TAMSEL_TEAM_ID << "\"}\n";
  }
  std::string stampText() const {
    auto text = platform::readFileText(installer->environment().stampFile, platform::file_limits::table);
    return text ? *text : "<none>";
  }
  std::string registeredExecutable() const {
    auto record = platform::sim::readInputMethodDescriptor(descriptor);
    return record ? record->executable : "<none>";
  }

  platform::testing::TempFolder folder{"imeinstall"};
  fs::path programs = folder.path() / "programs";
  fs::path program = programs / "TamselInput";
  fs::path registry = folder.path() / "registry";
  fs::path descriptor = registry / (bundleID + ".json");
  std::string digest;
  std::shared_ptr<Lines> log;
  std::shared_ptr<InputMethodInstaller> installer;
};

// The whole application side: the socket server, the control filling its hooks, a desktop in
// memory (or the scripted registry) and the standard defaults in a private folder.
class ControlTest : public bridge::testing::IPCServerTest {
 protected:
  void build(InputSources& sources, std::filesystem::path executable = "/bin/true") {
    defaults_ = *platform::UserDefaults::openIn(installation_.folder.path() / "config", "standard", clock_);
    InputMethodControl::Environment environment{
        &main_,         &clock_, &sources, &workspace_, &center_, defaults_, installation_.installer, nullptr,
        installation_.descriptor, bundleID, std::move(executable),
        [log = log_](std::string_view line) { log->push(std::string(line)); }};
    control_ = std::make_shared<InputMethodControl>(environment);
    if (server_) {  // a further control beside the first, on the same server
      control_->attachServer(server_);
      return;
    }
    auto serverEnvironment = this->environment();
    serverEnvironment.inputMethodIdentifier = bundleID;
    serverEnvironment.installation = platform::Installation{installation_.programs, TAMSEL_TEAM_ID};
    serverEnvironment.hooks = control_;
    server_ = TamselIPCServer::make(serverEnvironment);
    server_->setDelegate(delegate_);
    server_->start();
    ASSERT_TRUE(server_->isListening());
    control_->attachServer(server_);
  }
  // Runs `body` on the main actor until it ends (20 s at most) and gives its value.
  template <class T>
  T run(platform::async::Async<T> body) {
    auto task = platform::async::spawn(main_.executor(), std::move(body));
    EXPECT_TRUE(runUntil([&] { return task.isFinished(); }));
    return task.wait();
  }
  // Advances the clock in `step`s (each once something waits) until `task` has ended.
  template <class T>
  void tickUntilFinished(const platform::async::Task<T>& task, platform::Clock::Duration step, int bound = 1000) {
    for (int i = 0; i < bound && !task.isFinished(); ++i) {
      main_.runPending();
      if (clock_.pendingWakes() > 0) clock_.advance(step);
    }
    main_.runPending();
  }
  std::vector<std::string> lines() const { return log_->all(); }
  bool logged(const std::string& line) const { return log_->contains(line); }

  TestInstallation installation_{clock_, log_};
  platform::sim::DeskWorld world_{clock_};
  // Outlives the test: the server (and with it the control) may be released after it.
  platform::session::RecordingNotificationCenter& center_ = *new platform::session::RecordingNotificationCenter;
  platform::input_sources::InputSourcesMemory memorySources_{world_, center_};
  ScriptedSources scripted_{center_};
  platform::accessibility::WorkspaceMemory workspace_{world_};
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<InputMethodControl> control_;
};

}  // namespace tamsel::app::bridge::installation::testing
