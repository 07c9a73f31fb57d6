// TamselInput as a real process on the simulated desktop: the broker's input-source registry starts
// it when its source is selected, it connects to a stand-in for Tamsel installed beside it (so the
// peer check passes), reconnects after the stand-in is restarted, refuses a stand-in whose digest is
// not the installation's, and leaves in order on SIGTERM and SIGHUP with exit status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "platform/async/serial_queue.h"
#include "platform/base/file.h"
#include "platform/os/crypto.h"
#include "platform/os/peer_identity.h"
#include "platform/os/user_folders.h"
#include "platform/sim/sim_desk_client.h"
#include "platform/sim/sim_desk_driver.h"
#include "platform/sim/sim_desk_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::input_method {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::RunningProgram;
using Steady = std::chrono::steady_clock;

constexpr const char* sourceID = "org.tamsel.inputmethod.Tamsel.source";

// Waits, on another process, for `condition`; at most 10 s.
bool eventually(const std::function<bool()>& condition) {
  auto deadline = Steady::now() + 10s;
  while (!condition()) {
    if (Steady::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ImeProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::ensurePrivateFolder(install));
    auto data = platform::ensurePrivateFolder(folder.path() / "data");
    ASSERT_TRUE(data && platform::ensurePrivateFolder(folder.path() / "run"));
    auto registry = platform::ensurePrivateFolder(*data / "tamsel-simdesk" / "input-methods");
    ASSERT_TRUE(registry);
    // The installation: the input method, its keys, the stand-in for Tamsel and its manifest.
    auto programs = fs::path(TAMSEL_INPUT_PROGRAM).parent_path();
    fs::copy_file(TAMSEL_INPUT_PROGRAM, install / "TamselInput");
    fs::copy_file(programs / "tamsel-info.json", install / "tamsel-info.json");
    fs::copy_file(TAMSEL_IME_APP_PEER, install / "tamsel-app-peer");
    writeAppManifest(std::nullopt);
    std::ofstream(install / "run-ime.sh") << "#!/bin/sh\n\"$(dirname \"$0\")/TamselInput\" &\necho $! > '"
                                          << (folder.path() / "ime.pid").string() << "'\nwait $!\necho $? > '"
                                          << (folder.path() / "ime.status").string() << "'\n";
    fs::permissions(install / "run-ime.sh", fs::perms::owner_all);
    logFile = *data / "tamsel" / "group.org.tamsel" / "tamsel.log";
    socket = folder.path() / "run" / "simdesk.sock";
    environment = {"TAMSEL_SIMDESK=" + socket.string(), "XDG_DATA_HOME=" + data->string(),
                   "XDG_RUNTIME_DIR=" + (folder.path() / "run").string()};
    ASSERT_TRUE(platform::sim::writeInputMethodDescriptor(
        *registry, {sourceID, "org.tamsel.inputmethod.Tamsel", "Tamsel", (install / "run-ime.sh").string(), true, true,
                    true}));
    broker = platform::testing::startProgram({TAMSEL_SIMDESK_PROGRAM, "--socket", socket.string(), "--registry",
                                              registry->string(), "--stop-with-stdin"},
                                             environment, true);
    ASSERT_EQ(platform::testing::readLine(broker), "ready " + socket.string());
    auto connected = platform::sim::SimDeskClient::connect(
        socket, [this](std::function<void()> work) { handlers.async(std::move(work)); }, platform::Clock::monotonic());
    ASSERT_TRUE(connected) << connected.error().description();
    client = *connected;
    driver = std::make_unique<platform::sim::SimDeskDriver>(client);
    auto app = driver->launch("org.example.chat", "Chat");
    ASSERT_TRUE(app);
    auto window = driver->addWindow(*app, "Chat", {0, 0, 800, 600});
    ASSERT_TRUE(window);
    auto field = driver->addField(*window, {});
    ASSERT_TRUE(field && driver->focus(*field));
  }

  void TearDown() override {
    if (imePid > 0) ::kill(imePid, SIGKILL);
    if (app.pid > 0) platform::testing::stopProgram(app);
    driver.reset();
    client.reset();
    if (broker.pid > 0) platform::testing::finishProgram(broker);
  }

  // The stand-in's manifest, with the digest of its program or the one given.
  void writeAppManifest(std::optional<std::string> digest) {
    auto bytes = platform::readFileText(install / "tamsel-app-peer");
    ASSERT_TRUE(bytes);
    auto sha = digest.value_or(platform::hexText(platform::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()))));
    std::ofstream(install / "org.tamsel.manifest.json")
        << R"({"program":"tamsel-app-peer","sha256":")" << sha << R"(","team":")"
        << platform::Installation::current().team << "\"}";
  }

  void startApp() {
    app = platform::testing::startProgram({(install / "tamsel-app-peer").string()}, environment, true);
    ASSERT_EQ(platform::testing::readLine(app), "app ready");
  }

  void selectInputMethod() {
      auto selected = driver->selectInputSource(sourceID);
    ASSERT_TRUE(selected && *selected == 0);
    ASSERT_TRUE(eventually([&] { return !readText(folder.path() / "ime.pid").empty(); }));
    imePid = std::stoi(readText(folder.path() / "ime.pid"));
  }

  std::size_t logCount(const std::string& text) const {
    auto log = readText(logFile);
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // Sends `signal` and measures the time until the input method's exit status is written.
  std::pair<std::string, Steady::duration> signalAndWait(int signal) {
    auto sent = Steady::now();
    ::kill(imePid, signal);
    auto status = folder.path() / "ime.status";
    if (!eventually([&] { return !readText(status).empty(); })) return {"", 10s};
    auto took = Steady::now() - sent;
    imePid = -1;
    auto text = readText(status);
    return {text.substr(0, text.find('\n')), took};
  }

  platform::testing::TempFolder folder{"ime-process"};
  fs::path install = folder.path() / "install";
  fs::path logFile;
  fs::path socket;
  std::vector<std::string> environment;
  RunningProgram broker;
  RunningProgram app;
  platform::SerialQueue handlers{"org.tamsel.tests.ime-process"};
  std::shared_ptr<platform::sim::SimDeskClient> client;
  std::unique_ptr<platform::sim::SimDeskDriver> driver;
  int imePid = -1;
};

TEST_F(ImeProcess, StartedByTheRegistryConnectsReconnectsAndLeavesOnSigterm) {
  startApp();
  selectInputMethod();
  ASSERT_EQ(platform::testing::readLine(app), "app welcomed");
  EXPECT_TRUE(eventually([&] { return logCount("IME: APPCLIENT: welcomed by Tamsel (Tamsel 9.9 (9) abcdefabc)") == 1; }));
  EXPECT_EQ(logCount("IME: IMK server started"), 1u);
  EXPECT_EQ(logCount("IME: SHUTDOWN handlers installed pid=" + std::to_string(imePid)), 1u);

  // The stand-in ends and comes back: the input method reconnects 1.5 s after the loss.
  platform::testing::finishProgram(app);
  app = {};
  ASSERT_TRUE(eventually([&] { return logCount("APPCLIENT: disconnected — ending dictation, reconnecting") == 1; }));
  auto lost = Steady::now();
  startApp();
  ASSERT_EQ(platform::testing::readLine(app), "app welcomed");
  auto waited = Steady::now() - lost;
  EXPECT_GE(waited, 1400ms);  // the retry delay, less the time between the loss and its log line
  EXPECT_LT(waited, 1500ms + 5s);

  auto [status, took] = signalAndWait(SIGTERM);
  EXPECT_EQ(status, "0");
  EXPECT_LT(took, 2600ms);
  // What the controller of the focused field said (attach, clientActivated) comes first.
  auto line = platform::testing::readLine(app);
  while (!line.empty() && !line.starts_with(R"(app input {"goingAway")")) line = platform::testing::readLine(app);
  EXPECT_EQ(line, R"(app input {"goingAway":{"graceMs":1500,"reason":"SIGTERM"}})");
  for (const auto* line : {"SHUTDOWN begin reason=SIGTERM", "SHUTDOWN told Tamsel=true",
                           " ms route=idle commitShownText=false",
                           "SHUTDOWN paletteWillTerminate → true", "SHUTDOWN done in "}) {
    EXPECT_EQ(logCount(line), 1u) << line;
  }
}

TEST_F(ImeProcess, SighupStartsTheSameShutdown) {
  startApp();
  selectInputMethod();
  ASSERT_EQ(platform::testing::readLine(app), "app welcomed");
  auto [status, took] = signalAndWait(SIGHUP);
  EXPECT_EQ(status, "0");
  EXPECT_LT(took, 2600ms);
  EXPECT_EQ(logCount("SHUTDOWN begin reason=SIGHUP"), 1u);
  EXPECT_EQ(logCount("SHUTDOWN done in "), 1u);
}

TEST_F(ImeProcess, StandInOfAnotherDigestIsRefusedByThePeerCheck) {
  writeAppManifest(std::string(64, '0'));
  startApp();
  selectInputMethod();
  ASSERT_TRUE(eventually([&] {
    return logCount("APPCLIENT: peer is not org.tamsel signed by our team (OSStatus -67061); refusing") >= 1;
  }));
  EXPECT_EQ(logCount("APPCLIENT: welcomed"), 0u);
}

}  // namespace
}  // namespace tamsel::input_method
