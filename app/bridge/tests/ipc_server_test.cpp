// The socket server's start, admission, channels and inbound dispatch, against scripted
// input-method processes.
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/bridge/tests/ipc_server_fixture.h"
#include "platform/os/unix_socket.h"

namespace tamsel::app::bridge::testing {
namespace {

namespace fs = std::filesystem;

std::string incompatibleLine(pid_t pid, const std::string& reason) {
  return "INPUT LINK: INPUT METHOD INCOMPATIBLE pid=" + std::to_string(pid) + ": " + reason +
         ". This Tamsel is 0.1.0 (7) 5e1f00d, input protocol v1\u2013v3. No dictation reaches any app until Tamsel "
         "Input runs a matching build.";
}
const std::string versionRefusal =
    "Tamsel Input 0.1.0 (1) scripted refused (version): This Tamsel speaks protocol 1\u20133; Tamsel Input 0.1.0 (1) "
    "scripted speaks 4\u20135";
const std::string preProtocolReason =
    "it frames bare JSON: a build from before the input level moved onto the Tamsel protocol (2026-10-09)";

TEST_F(IPCServerTest, StartListensOnceAndRefusesOutsideTheApplicationOrWithoutAFolder) {
  auto environment = this->environment();
  environment.runsInsideApplication = [] { return false; };
  auto outside = TamselIPCServer::make(environment);
  outside->start();
  outside->start();
  EXPECT_FALSE(outside->isListening());
  EXPECT_EQ(log_->count("INPUT LINK: refusing tamsel.sock ownership outside an installed Tamsel"), 2u);

  environment = this->environment();
  environment.socketPath = [] { return std::optional<std::string>(); };
  auto homeless = TamselIPCServer::make(environment);
  homeless->start();
  EXPECT_FALSE(homeless->isListening());
  EXPECT_TRUE(log_->contains("INPUT LINK: no app group container URL"));

  startServer();
  const std::size_t lines = log_->all().size();
  EXPECT_EQ(log_->all().back(), "INPUT LINK: listening at " + socket_);
  server_->start();  // already listening: nothing happens, nothing is logged
  EXPECT_EQ(log_->all().size(), lines);

  // A second server cannot take the path over from a live listener.
  auto second = TamselIPCServer::make(this->environment());
  second->start();
  EXPECT_FALSE(second->isListening());
  EXPECT_EQ(log_->all().back(), "INPUT LINK: failed to listen at " + socket_);
}

TEST_F(IPCServerTest, CloseRemovesOnlyItsOwnSocketFileAndAllowsAStartAgain) {
  startServer();
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket_)));
  server_->close();
  EXPECT_FALSE(server_->isListening());
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
  EXPECT_FALSE(platform::tamselSocketConnect(socket_).has_value());
  server_->close();  // not listening: nothing happens

  server_->start();
  ASSERT_TRUE(server_->isListening());
  // Another listener takes the path over (the file was removed under the server): the server's
  // close must leave the newcomer's socket alone.
  fs::remove(socket_);
  auto newcomer = platform::tamselSocketListener(socket_, 1, [](int fd) { ::close(fd); });
  ASSERT_TRUE(newcomer) << newcomer.error().description();
  server_->close();
  EXPECT_TRUE(fs::exists(fs::symlink_status(socket_)));
  auto connected = platform::tamselSocketConnect(socket_);
  EXPECT_TRUE(connected.has_value());
  if (connected) ::close(*connected);
  (*newcomer)->close();
}

TEST_F(IPCServerTest, AWelcomedInputMethodIsAttachedAndItsCloseEndsTheGeneration) {
  startServer();
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  EXPECT_EQ(peer.next(), "welcome");
  const std::string connected = "INPUT LINK: IME connected pid=" + std::to_string(peer.pid()) +
                                " welcomed at input level: Tamsel Input 0.1.0 (1) scripted";
  EXPECT_TRUE(log_->contains(connected));
  EXPECT_EQ(server_->channelGeneration(), 1u);
  EXPECT_EQ(hooks_->connected, std::vector<std::int32_t>{peer.pid()});

  peer.tell("close");
  ASSERT_TRUE(runUntil([&] { return !server_->channel(); }));
  EXPECT_EQ(server_->channelGeneration(), 2u);
  EXPECT_EQ(server_->connectionGeneration(), 1u);
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"disconnected"});
  EXPECT_EQ(log_->all().back(), "INPUT LINK: IME disconnected");

  peer.tell("reconnect");
  ASSERT_TRUE(attached(2));
  EXPECT_EQ(server_->channelGeneration(), 3u);
}

TEST_F(IPCServerTest, AReconnectReplacesTheChannelWhoseLateMessagesAndCloseChangeNothing) {
  startServer();
  ScriptedPeer first({socket_});
  ASSERT_TRUE(attached(1));
  const TamselIPCServer::Channel old = server_->channel();
  const platform::Uuid route = platform::Uuid::random();
  auto waiting = askPhase(common::ImePhase::dictating, route);
  EXPECT_TRUE(first.nextStartingWith("input ").starts_with("input {\"setPhase\""));

  // The same process connects again before its old channel's close reached the server.
  first.tell("reconnect");
  ASSERT_TRUE(attached(2));
  EXPECT_EQ(*waiting, std::optional<std::string>(""));  // its generation ended
  // What waits now is the new channel's replay of the route.
  EXPECT_EQ(nextReceived(first), received({TamselToInput::SetPhase{2, route, false, "dictating"}}));
  EXPECT_EQ(server_->pendingPhaseCount(), 1u);
  EXPECT_EQ(server_->channelGeneration(), 2u);

  // The replaced channel's messages and close notice find it no longer current.
  server_->handleInbound({InputToTamsel::Attach{}}, old);
  server_->handleChannelClosed(old);
  main_.runPending();
  EXPECT_FALSE(server_->inputMethodReportsClient());
  EXPECT_NE(server_->channel(), old);
  EXPECT_EQ(server_->channelGeneration(), 2u);
  EXPECT_TRUE(delegate_->calls.empty());
  EXPECT_EQ(log_->count("INPUT LINK: IME disconnected"), 0u);
}

// One input method per desktop session holds the socket. A newcomer takes it from one that has
// served no field (it may be the engine of a daemon that restarted); once the holder serves a
// field, a second live one is refused with a line naming both and asked to leave.
TEST_F(IPCServerTest, OneInputMethodHoldsTheSocketAndASecondIsRefusedOnceTheFirstServesAField) {
  startServer();
  ScriptedPeer first({socket_});
  ASSERT_TRUE(attached(1));
  ScriptedPeer second({socket_});
  ASSERT_TRUE(attached(2));
  EXPECT_EQ(first.nextStartingWith("closed"), "closed");
  EXPECT_TRUE(log_->contains("INPUT LINK: Tamsel Input pid=" + std::to_string(second.pid()) + " takes the socket from pid=" +
                             std::to_string(first.pid()) + ", which has served no field"));

  second.send({InputToTamsel::ClientActivated{}});
  ASSERT_TRUE(runUntil([&] { return server_->inputMethodReportsClient(); }));
  const TamselIPCServer::Channel held = server_->channel();
  first.tell("reconnect");
  const std::string refusal = "INPUT LINK: a second Tamsel Input pid=" + std::to_string(first.pid()) +
                              " refused: Tamsel Input pid=" + std::to_string(second.pid()) +
                              " holds the socket for this desktop session and serves its fields; pid=" +
                              std::to_string(first.pid()) + " is asked to leave";
  ASSERT_TRUE(runUntil([&] { return log_->contains(refusal); }));
  EXPECT_EQ(first.nextStartingWith("sigterm"), "sigterm") << "the refused one was not asked to leave";
  main_.runPending();
  EXPECT_EQ(server_->channel(), held);
  EXPECT_EQ(server_->connectionGeneration(), 2u);
  EXPECT_TRUE(server_->hasLiveInputMethod());
}

// The scripted peer's program copied outside the installation: a process the server must refuse.
std::string programOutsideTheInstallation(const fs::path& folder) {
  const fs::path copy = folder / "elsewhere" / "scripted_input_peer";
  fs::create_directories(copy.parent_path());
  fs::copy_file(ScriptedPeer::program_path, copy, fs::copy_options::skip_existing);
  return copy.string();
}

TEST_F(IPCServerTest, APeerOutsideTheInstallationIsClosedBeforeAnyByteIsRead) {
  startServer();
  const std::string saved = std::exchange(ScriptedPeer::program_path, programOutsideTheInstallation(folder_.path()));
  ScriptedPeer stranger({socket_});
  ScriptedPeer::program_path = saved;
  EXPECT_EQ(stranger.nextStartingWith("closed"), "closed");
  EXPECT_EQ(stranger.lines().count("welcome"), 0u);  // its hello was never read
  const std::string rejected = "INPUT LINK: rejected peer: not " + std::string(TAMSEL_BRIDGE_PEER_ID) +
                               " signed by our team (OSStatus -67050, pid " + std::to_string(stranger.pid()) + ")";
  ASSERT_TRUE(runUntilLogged(rejected));
  main_.runPending();
  EXPECT_FALSE(server_->channel());
  EXPECT_EQ(server_->connectionGeneration(), 0u);
}

// The accept thread never holds the server: were it to, the owner's reset during an accept would
// leave the last reference to it, and the server would end there, beside the main actor's work.
TEST_F(IPCServerTest, TheServerEndsAtItsOwnersResetEvenWhileAPeerIsBeingChecked) {
  std::promise<std::weak_ptr<TamselIPCServer>> started;
  auto watched = started.get_future().share();
  auto checking = std::make_shared<std::atomic<bool>>(false);
  auto environment = this->environment();
  // The refusal's line, written on the accept thread, waits for the server to end (10 s at most).
  environment.log = [inner = environment.log, watched, checking](std::string_view line) {
    if (line.starts_with("INPUT LINK: rejected peer")) {
      checking->store(true);
      const auto server = watched.get();
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!server.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    inner(line);
  };
  server_ = TamselIPCServer::make(environment);
  server_->start();
  started.set_value(server_);
  const std::string saved = std::exchange(ScriptedPeer::program_path, programOutsideTheInstallation(folder_.path()));
  ScriptedPeer stranger({socket_});
  ScriptedPeer::program_path = saved;
  ASSERT_TRUE(runUntil([&] { return checking->load(); }));
  std::weak_ptr<TamselIPCServer> weak = server_;
  server_.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(log_->count("INPUT LINK: rejected peer"), 1u);  // written before the accept thread ended
  EXPECT_EQ(stranger.nextStartingWith("closed"), "closed");
}

// An installation of its own, whose input method is replaced on disk while it runs (an update):
// its next connection is refused as changed on disk, and the installer is asked to restart it.
TEST_F(IPCServerTest, APeerWhoseProgramChangedOnDiskIsRefusedAndRestarted) {
  const fs::path install = folder_.path() / "install";
  fs::create_directories(install);
  fs::permissions(install, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  const fs::path program = install / "TamselInput";
  fs::copy_file(ScriptedPeer::program_path, program);
  const auto digest = platform::testing::runProgram({"/usr/bin/sha256sum", program.string()}).output.substr(0, 64);
  std::ofstream(install / (std::string(TAMSEL_BRIDGE_PEER_ID) + ".manifest.json"))
      << R"({"program":"TamselInput","sha256":")" << digest << R"(","team":")" << TAMSEL_TEAM_ID << "\"}";
  installation_ = platform::Installation{install, TAMSEL_TEAM_ID};
  startServer();
  const std::string saved = std::exchange(ScriptedPeer::program_path, program.string());
  ScriptedPeer peer({socket_});
  ScriptedPeer::program_path = saved;
  ASSERT_TRUE(attached(1));  // the installed program, as its manifest says

  fs::copy_file(program, install / "TamselInput.new");
  fs::rename(install / "TamselInput.new", program);
  peer.tell("reconnect");
  const std::string rejected = "INPUT LINK: rejected peer: not " + std::string(TAMSEL_BRIDGE_PEER_ID) +
                               " signed by our team (OSStatus -67034, pid " + std::to_string(peer.pid()) + ")";
  ASSERT_TRUE(runUntilLogged(rejected));
  EXPECT_EQ(hooks_->restarted.next(), std::to_string(peer.pid()));
  EXPECT_EQ(server_->connectionGeneration(), 1u);
}

TEST_F(IPCServerTest, AnIncompatibleInputMethodIsLoggedOncePerPidAndReason) {
  startServer();
  ScriptedPeer peer({socket_, "4", "5"});
  EXPECT_EQ(peer.nextStartingWith("end"), "end refused");
  const std::string line = incompatibleLine(peer.pid(), versionRefusal);
  ASSERT_TRUE(runUntilLogged(line));
  for (int attempt = 0; attempt < 3; ++attempt) {  // the input method retries with the same build
    peer.tell("reconnect 4 5");
    EXPECT_EQ(peer.nextStartingWith("end"), "end refused");
  }
  peer.tell("reconnect prejson");  // another reason from the same pid logs again
  EXPECT_EQ(peer.nextStartingWith("closed"), "closed");
  ASSERT_TRUE(runUntilLogged(incompatibleLine(peer.pid(), preProtocolReason)));
  peer.tell("reconnect 4 5");
  EXPECT_EQ(peer.nextStartingWith("end"), "end refused");
  // The accept thread may log the refusal after the peer has read it.
  ASSERT_TRUE(runUntil([&] { return log_->count(line) >= 2; }));
  peer.tell("reconnect");  // a matching build is attached; refusals do not count as connections
  ASSERT_TRUE(attached(1));

  EXPECT_EQ(log_->count(line), 2u);  // again only after the other reason came in between
  EXPECT_EQ(log_->count("INPUT LINK: INPUT METHOD INCOMPATIBLE"), 3u);
  // Own and installed builds differ (no installed copy here): a restart cannot help.
  EXPECT_TRUE(log_->contains(
      "INPUT LINK: the installed Tamsel Input (build ? ?) is not this Tamsel's build (5e1f00d): restarting it would "
      "bring the same mismatch back. Install both together from one build (`bash scripts/run`)."));
  EXPECT_EQ(peer.lines().count("sigterm"), 0u);
}

// The installed copy of the input method carries these keys.
void writeInstalledInfo(const fs::path& folder, const std::string& sha) {
  fs::create_directories(folder);
  std::ofstream(folder / "tamsel-info.json") << R"({"CFBundleVersion":"7","TamselGitSHA":")" << sha << "\"}";
}

TEST_F(IPCServerTest, AStaleProcessOfThisVeryBuildGetsOneSigtermThroughItsPidfd) {
  hooks_->installed = folder_.path() / "installed";
  writeInstalledInfo(*hooks_->installed, ownSHA_);
  startServer();
  ScriptedPeer peer({socket_, "4", "5"});
  const std::string stale = "INPUT LINK: the installed Tamsel Input is this build (5e1f00d); pid " +
                            std::to_string(peer.pid()) +
                            " is a stale process from before the install. SIGTERM (its clean exit); the next "
                            "activation starts the installed one";
  ASSERT_TRUE(runUntilLogged(stale));
  EXPECT_EQ(peer.nextStartingWith("sigterm"), "sigterm");
  // The same process again with another reason: logged, never signalled twice.
  peer.tell("reconnect prejson");
  ASSERT_TRUE(runUntilLogged(incompatibleLine(peer.pid(), preProtocolReason)));
  peer.tell("reconnect");
  ASSERT_TRUE(attached(1));
  EXPECT_EQ(log_->count(stale), 1u);
  EXPECT_EQ(peer.lines().count("sigterm"), 1u);
}

TEST_F(IPCServerTest, AnEmptyOrUnexpandedOwnRevisionNeverTerminatesAnything) {
  for (const std::string sha : {"", "$(TAMSEL_GIT_SHA)"}) {
    SCOPED_TRACE(sha);
    ownSHA_ = sha;
    socket_ = (folder_.path() / ("tamsel-" + std::to_string(sha.size()) + ".sock")).string();  // listeners stay
    hooks_->installed = folder_.path() / "installed";
    writeInstalledInfo(*hooks_->installed, sha);
    startServer();
    ScriptedPeer peer({socket_, "4", "5"});
    ASSERT_TRUE(runUntilLogged(
        "INPUT LINK: the installed Tamsel Input (build 7 ?) is not this Tamsel's build (?): restarting it would bring "
        "the same mismatch back. Install both together from one build (`bash scripts/run`)."));
    peer.tell("reconnect");  // its next line after this one shows no signal came in between
    EXPECT_EQ(peer.nextStartingWith("welcome"), "welcome");
    EXPECT_EQ(peer.lines().count("sigterm"), 0u);
  }
}

// Every message of the input method, and what it leads to.
TEST_F(IPCServerTest, InboundMessagesReachTheirHandlersAndTheDelegate) {
  startServer();
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  struct Case {
    InputToTamsel message;
    std::vector<std::string> calls;  // of the delegate
    std::string line;                // logged, or empty
    bool reportsClient;              // afterwards
  };
  const std::string pid = std::to_string(peer.pid());
  const std::vector<Case> cases{
      {{InputToTamsel::Attach{}}, {"sessionStarted"}, "INPUT LINK: imeAttach", true},
      {{InputToTamsel::ActivationRevoked{}}, {}, "INPUT LINK: imeActivationRevoked", false},
      {{InputToTamsel::ClientActivated{}}, {"clientActivated"}, "INPUT LINK: imeClientActivated", true},
      {{InputToTamsel::KeyEvent{"typed", 4, "h"}}, {"userTyped"}, "", true},
      {{InputToTamsel::KeyEvent{"Submit", 36, "\r"}}, {"userTyped"}, "", true},  // exact, case-sensitive
      {{InputToTamsel::KeyEvent{"submit", 36, "\r"}}, {"submitKey"}, "", true},
      {{InputToTamsel::KeyEvent{"cancel", 53, ""}}, {"cancelKey"}, "", true},
      {{InputToTamsel::CompositionRect{10, 20, 300, 18, "org.example.notes"}},
       {"compositionRect 10,20,300,18 org.example.notes"},
       "",
       true},
      {{InputToTamsel::ContextLost{true, 7}}, {"contextLost 1 7"}, "", false},
      {{InputToTamsel::Attach{}}, {"sessionStarted"}, "INPUT LINK: imeAttach", true},
      {{InputToTamsel::ContextLost{false, std::nullopt}}, {"contextLost 0 -"}, "", false},
      {{InputToTamsel::PhaseReply{99, "org.example.notes", std::nullopt}}, {}, "", false},  // nobody asked
      {{InputToTamsel::KeyboardCommandMessage{1, protocol::KeyboardCommand::start}},
       {},
       "INPUT LINK: phone keyboard command from Tamsel Input; ignored",
       false},
      {{InputToTamsel::GoingAway{"SIGTERM\nINFO APP: forged", 2600}},
       {"goingAway 2600"},
       "INPUT LINK: IME going away pid=" + pid + " reason=SIGTERM\\nINFO APP: forged graceMs=2600",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.description());
    delegate_->calls.clear();
    const std::size_t lines = log_->all().size();
    // A marker after each message shows when it has been handled (messages are handled in order).
    peer.send(c.message);
    peer.send({InputToTamsel::KeyEvent{"cancel", 0, ""}});
    ASSERT_TRUE(runUntil([&] { return !delegate_->calls.empty() && delegate_->calls.back() == "cancelKey"; }));
    if (c.message.value.as<InputToTamsel::KeyEvent>() && c.calls.front() == "cancelKey") {
      ASSERT_TRUE(runUntil([&] { return delegate_->calls.size() == 2; }));
    }
    delegate_->calls.pop_back();
    EXPECT_EQ(delegate_->calls, c.calls);
    EXPECT_EQ(server_->inputMethodReportsClient(), c.reportsClient);
    const auto logged = log_->all();
    std::vector<std::string> added(logged.begin() + static_cast<std::ptrdiff_t>(lines), logged.end());
    EXPECT_EQ(added, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
  EXPECT_EQ(hooks_->goodbyes, std::vector<std::string>{pid + " SIGTERM\\nINFO APP: forged"});
}

TEST_F(IPCServerTest, WithoutADelegateTheStateAndLogLinesStillChange) {
  startServer();
  server_->setDelegate({});
  ScriptedPeer peer({socket_});
  ASSERT_TRUE(attached(1));
  peer.send({InputToTamsel::Attach{}});
  ASSERT_TRUE(runUntilLogged("INPUT LINK: imeAttach"));
  EXPECT_TRUE(server_->inputMethodReportsClient());
  peer.tell("close");
  ASSERT_TRUE(runUntilLogged("INPUT LINK: IME disconnected"));
  EXPECT_FALSE(server_->inputMethodReportsClient());
  EXPECT_TRUE(delegate_->calls.empty());
}

}  // namespace
}  // namespace tamsel::app::bridge::testing
