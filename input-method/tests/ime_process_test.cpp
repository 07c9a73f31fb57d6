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
#include "platform/os/uuid.h"
#include "platform/os/user_folders.h"
#include "platform/sim/sim_desk_client.h"
#include "platform/sim/sim_desk_driver.h"
#include "platform/sim/sim_desk_paths.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/eventually.h"

namespace tamsel::input_method {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::RunningProgram;
using Steady = std::chrono::steady_clock;

constexpr const char* sourceID = "org.tamsel.inputmethod.Tamsel.source";

// Waits, on another process, for `condition`; at most 10 s.
bool eventually(const std::function<bool()>& condition) { return platform::testing::eventually(condition, 10s); }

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
    auto programs = fs::path(platform::testing::buildPath(TAMSEL_INPUT_PROGRAM)).parent_path();
    fs::copy_file(platform::testing::buildPath(TAMSEL_INPUT_PROGRAM), install / "TamselInput");
    fs::copy_file(programs / "tamsel-info.json", install / "tamsel-info.json");
    fs::copy_file(platform::testing::buildPath(TAMSEL_IME_APP_PEER), install / "tamsel-app-peer");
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
    broker = platform::testing::startProgram({platform::testing::buildPath(TAMSEL_SIMDESK_PROGRAM), "--socket", socket.string(), "--registry",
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
    auto added = driver->addField(*window, {});
    ASSERT_TRUE(added && driver->focus(*added));
    field = *added;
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
    auto bytes = platform::readFileText(install / "tamsel-app-peer", platform::file_limits::table);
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

  // Sends one application message from the stand-in; `json` is its wire form without the frame.
  void appSends(const std::string& json) {
    std::string line = "send " + json + "\n";
    ASSERT_EQ(::write(app.input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // The stand-in's next output line that starts with `prefix`, read within 10 s; empty when none.
  std::string appLine(const std::string& prefix) {
    auto deadline = Steady::now() + 10s;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
      auto line = platform::testing::readLineWithin(app.output, left);
      if (!line) return "";
      if (line->starts_with(prefix)) return *line;
    }
  }
  std::string appInput(const std::string& name) { return appLine("app input {\"" + name + "\""); }
  platform::sim::DeskField chatField() { return *driver->field(field); }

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
  std::int64_t field = 0;
};

TEST_F(ImeProcess, StartedByTheRegistryConnectsReconnectsAndLeavesOnSigterm) {
  startApp();
  selectInputMethod();
  ASSERT_EQ(platform::testing::readLine(app), "app welcomed");
  EXPECT_TRUE(eventually([&] { return logCount("IME: APPCLIENT: welcomed by Tamsel (Tamsel 9.9 (9) abcdefabc)") == 1; }));
  EXPECT_EQ(logCount("IME: input method server started"), 1u);
  EXPECT_EQ(logCount("IME: SHUTDOWN handlers installed pid=" + std::to_string(imePid)), 1u);

  // The stand-in ends and comes back: the input method reconnects 1.5 s after the loss, which came
  // after `ending` (however long the steps between take).
  const auto ending = Steady::now();
  platform::testing::finishProgram(app);
  app = {};
  ASSERT_TRUE(eventually([&] { return logCount("APPCLIENT: disconnected — ending dictation, reconnecting") == 1; }));
  startApp();
  ASSERT_EQ(platform::testing::readLine(app), "app welcomed");
  EXPECT_GE(Steady::now() - ending, 1500ms) << "the retry delay";

  const std::string status = signalAndWait(SIGTERM).first;
  EXPECT_EQ(status, "0");
  // Ended on its own, not by the watchdog: the process says so (the time the test sees also holds
  // its wrapper's exit and the polling, and passed the watchdog's 2.6 s on a loaded machine).
  EXPECT_EQ(logCount("SHUTDOWN hard deadline"), 0u);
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
  const std::string status = signalAndWait(SIGHUP).first;
  EXPECT_EQ(status, "0");
  EXPECT_EQ(logCount("SHUTDOWN hard deadline"), 0u);  // ended on its own, as under SIGTERM
  EXPECT_EQ(logCount("SHUTDOWN begin reason=SIGHUP"), 1u);
  EXPECT_EQ(logCount("SHUTDOWN done in "), 1u);
}

// A crash leaves its line in the shared log, and the process still dies of its signal (the
// wrapper's status is 128 + the signal).
TEST_F(ImeProcess, FatalSignalIsLoggedThenEndsTheProcessOfIt) {
  startApp();
  selectInputMethod();
  ASSERT_EQ(platform::testing::readLine(app), "app welcomed");
  EXPECT_EQ(signalAndWait(SIGSEGV).first, std::to_string(128 + SIGSEGV));
  EXPECT_EQ(logCount("INFO IME: FATAL: SIGSEGV on thread \""), 1u) << readText(logFile);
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

// The stand-in application drives whole dictations through TamselInput into the focused field.
class ImeDictation : public ImeProcess {
 protected:
  void SetUp() override {
    ImeProcess::SetUp();
    startApp();
    selectInputMethod();
    ASSERT_EQ(appLine("app welcomed"), "app welcomed");
  }
  static std::string id() { return platform::Uuid::random().uuidString(); }
  void phase(const std::string& route, int reqId, const std::string& phase = "dictating") {
    appSends(R"({"setPhase":{"allowFreshClaim":true,"phase":")" + phase + R"(","reqId":)" + std::to_string(reqId) +
             R"(,"routeID":")" + route + R"("}})");
  }
  void marked(const std::string& text, int frozen = 0) {
    appSends(R"({"setMarkedText":{"budgetMs":0,"frozen":)" + std::to_string(frozen) + R"(,"text":")" + text + R"("}})");
  }
  void commit(const std::string& operation, const std::string& route, const std::string& text, bool submit = false,
              int delayMs = 0) {
    appSends(R"({"commitText":{"operationID":")" + operation + R"(","returnDelayMs":)" + std::to_string(delayMs) +
             R"(,"routeID":")" + route + R"(","submit":)" + (submit ? "true" : "false") + R"(,"text":")" + text +
             R"("}})");
  }
  void resolve(const std::string& operation, const std::string& route, int revision, bool submit) {
    appSends(R"({"resolveSubmit":{"decisionRevision":)" + std::to_string(revision) + R"(,"operationID":")" + operation +
             R"(","routeID":")" + route + R"(","submit":)" + (submit ? "true" : "false") + "}}");
  }
  static std::string terminalReply(const std::string& operation, const std::string& status) {
    return R"(app input {"terminalReply":{"operationID":")" + operation + R"(","status":")" + status + R"("}})";
  }
  static std::string completionReply(const std::string& operation, int revision, const std::string& status) {
    return R"(app input {"routeCompletionReply":{"decisionRevision":)" + std::to_string(revision) +
           R"(,"operationID":")" + operation + R"(","status":")" + status + R"("}})";
  }
  bool fieldShows(const std::u16string& value, platform::sim::TextRange marked) {
    return eventually([&] {
      auto state = chatField();
      return state.value == value && state.marked == marked;
    });
  }
};

TEST_F(ImeDictation, MarkedTextGrowsAndTheCommitLandsOnceThenAClearLeavesNothing) {
  using platform::sim::NSNotFound;
  auto route = id();
  phase(route, 1);
  EXPECT_NE(appInput("phaseReply").find(R"("bound":"org.example.chat","reqId":1)"), std::string::npos);
  marked("hello");
  EXPECT_TRUE(fieldShows(u"hello", {0, 5}));
  marked("hello world");
  EXPECT_TRUE(fieldShows(u"hello world", {0, 11}));
  auto operation = id();
  commit(operation, route, "Hello world.");
  EXPECT_EQ(appInput("terminalReply"), terminalReply(operation, "accepted"));
  EXPECT_TRUE(fieldShows(u"Hello world.", {NSNotFound, 0}));
  resolve(operation, route, 1, false);
  EXPECT_EQ(appInput("routeCompletionReply"), completionReply(operation, 1, "accepted"));

  // The next dictation is cleared: the field keeps the first one's text only.
  auto second = id();
  phase(second, 2);
  appInput("phaseReply");
  marked("scratch that");
  EXPECT_TRUE(eventually([&] { return chatField().value == u"Hello world.scratch that"; }));
  auto stop = id();
  appSends(R"({"stopDictating":{"operationID":")" + stop + R"(","routeID":")" + second + R"("}})");
  EXPECT_EQ(appInput("terminalReply"), terminalReply(stop, "accepted"));
  EXPECT_TRUE(eventually([&] {
    auto state = chatField();
    return state.value == u"Hello world." && state.marked.length == 0;
  }));
}

TEST_F(ImeDictation, SubmittingCommitAsksForTheReturnOnlyWhileItsFieldIsInFront) {
  auto route = id();
  phase(route, 1);
  appInput("phaseReply");
  marked("send this");
  auto operation = id();
  commit(operation, route, "Send this", true, 50);
  EXPECT_EQ(appInput("terminalReply"), terminalReply(operation, "accepted"));
  EXPECT_EQ(appInput("routeCompletionReply"), completionReply(operation, 0, "deferred"));
  EXPECT_EQ(appInput("routeReturnRequest"),
            R"(app input {"routeReturnRequest":{"decisionRevision":0,"operationID":")" + operation + R"("}})");
  appSends(R"({"routeReturnReply":{"decisionRevision":0,"operationID":")" + operation + R"(","status":"accepted"}})");
  EXPECT_EQ(appInput("routeCompletionReply"), completionReply(operation, 0, "accepted"));

  // The next one's field goes out of front before its Return is due: no request, the route completes.
  auto next = id();
  phase(next, 2);
  appInput("phaseReply");
  marked("and this");
  auto late = id();
  commit(late, next, "And this", true, 300);
  EXPECT_EQ(appInput("terminalReply"), terminalReply(late, "accepted"));
  auto other = driver->launch("org.example.notes", "Notes");
  ASSERT_TRUE(other);
  auto window = driver->addWindow(*other, "Notes", {0, 0, 400, 300});
  ASSERT_TRUE(window);
  auto notes = driver->addField(*window, {});
  ASSERT_TRUE(notes && driver->focus(*notes));
  auto line = appLine("app input {\"route");
  EXPECT_EQ(line, completionReply(late, 0, "deferred"));
  line = appLine("app input {\"route");
  EXPECT_EQ(line, completionReply(late, 0, "accepted"));  // no routeReturnRequest before it
  EXPECT_TRUE(eventually([&] { return chatField().value == u"Send thisAnd this"; }));
}

TEST_F(ImeDictation, OperationsAreAnsweredFromMemoryAfterTheApplicationRestarts) {
  using platform::sim::NSNotFound;
  auto route = id();
  phase(route, 1);
  appInput("phaseReply");
  marked("first words");
  auto operation = id();
  commit(operation, route, "First words");
  EXPECT_EQ(appInput("terminalReply"), terminalReply(operation, "accepted"));
  resolve(operation, route, 1, false);
  EXPECT_EQ(appInput("routeCompletionReply"), completionReply(operation, 1, "accepted"));
  // A second dictation is live when the application goes away: its shown text stays in the field.
  auto live = id();
  phase(live, 2);
  appInput("phaseReply");
  marked(" more");
  EXPECT_TRUE(fieldShows(u"First words more", {11, 5}));
  platform::testing::finishProgram(app);
  app = {};
  EXPECT_TRUE(fieldShows(u"First words more", {NSNotFound, 0}));

  // The field kept the focus: the new application hears `attach` right after its welcome.
  startApp();
  ASSERT_EQ(appLine("app welcomed"), "app welcomed");
  EXPECT_EQ(appInput("attach"), R"(app input {"attach":{}})");
  commit(operation, route, "First words");
  EXPECT_EQ(appInput("terminalReply"), terminalReply(operation, "duplicate"));
  EXPECT_EQ(appInput("routeCompletionReply"), completionReply(operation, 1, "accepted"));
  auto replay = id();
  commit(replay, live, " more");
  EXPECT_EQ(appInput("terminalReply"), terminalReply(replay, "rejected"));  // the route ended with the link
  EXPECT_EQ(chatField().value, u"First words more");
}

TEST_F(ImeDictation, SigtermDuringALiveRouteCommitsTheShownTextAfterTheGrace) {
  using platform::sim::NSNotFound;
  auto route = id();
  phase(route, 1);
  appInput("phaseReply");
  marked("never finished");
  EXPECT_TRUE(fieldShows(u"never finished", {0, 14}));
  auto [status, took] = signalAndWait(SIGTERM);
  EXPECT_EQ(status, "0");
  EXPECT_GE(took, 1500ms);  // the grace; that it ended before the watchdog's deadline, the log says
  EXPECT_EQ(logCount(" ms route=live commitShownText=true"), 1u);
  EXPECT_EQ(logCount("SHUTDOWN retired live route committedLen=14 reachable=true"), 1u);
  EXPECT_EQ(logCount("SHUTDOWN hard deadline"), 0u);
  EXPECT_TRUE(fieldShows(u"never finished", {NSNotFound, 0}));
}

}  // namespace
}  // namespace tamsel::input_method
