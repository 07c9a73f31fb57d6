#pragma once
// The socket server against scripted input-method processes: a private socket folder, a private
// main queue driven by the test, a ManualClock for the time-outs, a recording delegate and hooks,
// and the server's log lines.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/bridge/tamsel_ipc_server.h"
#include "platform/async/task.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::bridge::testing {

using namespace std::chrono_literals;
using protocol::InputToTamsel;
using protocol::TamselToInput;

// Lines from other threads, taken by the test with bounded waits (a lost line fails the test).
class Lines {
 public:
  void push(std::string line) {
    std::lock_guard guard(lock_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  // The next line, none after `bound`.
  std::optional<std::string> next(std::chrono::nanoseconds bound = 20s) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, bound, [this] { return taken_ < lines_.size(); })) return std::nullopt;
    return lines_[taken_++];
  }
  std::vector<std::string> all() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::size_t count(const std::string& prefix) const {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }
  bool contains(const std::string& line) const {
    std::lock_guard guard(lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // Whether `line` has come within `bound`.
  bool waitFor(const std::string& line, std::chrono::nanoseconds bound) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, bound,
                             [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::size_t taken_ = 0;
};

// One scripted input-method process: what it prints is read on a thread of its own.
class ScriptedPeer {
 public:
  // `environment`: "NAME=value" entries over this process's environment.
  explicit ScriptedPeer(std::vector<std::string> arguments, const std::vector<std::string>& environment = {}) {
    arguments.insert(arguments.begin(), program_path);
    program_ = platform::testing::startProgram(arguments, environment, true);
    reader_ = std::thread([this] {
      for (std::string line; !(line = platform::testing::readLine(program_)).empty();) lines_.push(line);
    });
  }
  ~ScriptedPeer() {
    ::close(std::exchange(program_.input, -1));  // its input ends: it closes its connection and exits
    reader_.join();
    platform::testing::finishProgram(program_);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  void tell(const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(::write(program_.input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void send(const InputToTamsel& message) { tell("send " + message.description()); }
  // A setting of the peer ("reply-phases …", "hold-phases"), in force when this returns.
  void configure(const std::string& command) {
    tell(command);
    ASSERT_EQ(nextStartingWith("ok"), "ok");
  }
  // The next printed line, "<nothing>" after the bound.
  std::string next() { return lines_.next().value_or("<nothing>"); }
  std::optional<std::string> nextWithin(std::chrono::nanoseconds bound) { return lines_.next(bound); }
  // Lines up to and including the first that starts with `prefix`.
  std::string nextStartingWith(const std::string& prefix) {
    for (;;) {
      std::string line = next();
      if (line.starts_with(prefix) || line == "<nothing>") return line;
    }
  }
  pid_t pid() const { return program_.pid; }
  const Lines& lines() const { return lines_; }

  static inline std::string program_path = platform::testing::buildPath(TAMSEL_BRIDGE_PEER);

 private:
  platform::testing::RunningProgram program_;
  Lines lines_;
  std::thread reader_;
};

// The end of the last copy of a callable that captures token(): the server hands a copy of its log
// function to each connection, which keeps it until its threads have ended and what they queued on
// the main queue has run or gone, so once the last copy has gone no connection thread is left to
// post to the main queue or to log.
class LastCopyWatch {
 public:
  std::shared_ptr<const void> token() const { return token_; }
  // Lets go of this watch's own copy and runs `main` until every other copy has gone (what the
  // connections queued holds them); false when one is left after 20 s.
  bool awaitLastCopy(platform::async::MainActor& main) {
    token_.reset();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (gone_.wait_for(2ms) != std::future_status::ready) {
      main.runPending();
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    main.runPending();
    return true;
  }

 private:
  struct Mark {
    std::promise<void> gone;
    ~Mark() { gone.set_value(); }
  };
  std::shared_ptr<Mark> token_ = std::make_shared<Mark>();
  std::future<void> gone_ = token_->gone.get_future();
};

// The server's time-outs outlive what they time (they run out later and find nothing): the clock
// runs each out, so that none is left sleeping on it when it goes.
inline void runOutTimeouts(platform::ManualClock& clock, platform::async::MainActor& main) {
  for (int round = 0; round < 100 && clock.pendingWakes() > 0; ++round) {
    clock.advance(std::chrono::minutes(1));
    main.runPending();
  }
  EXPECT_EQ(clock.pendingWakes(), 0u) << "a time-out kept sleeping";
}

// "input <message JSON>" as the peer prints a message it received.
inline std::string received(const TamselToInput& message) { return "input " + message.description(); }

class RecordingDelegate : public TamselIPCServerDelegate {
 public:
  void handleIMEDisconnected() override { calls.push_back("disconnected"); }
  void handleIMEGoingAway(std::uint32_t graceMs) override { calls.push_back("goingAway " + std::to_string(graceMs)); }
  void handleIMESessionStarted() override { calls.push_back("sessionStarted"); }
  void handleIMEClientActivated() override { calls.push_back("clientActivated"); }
  void handleIMEContextLost(bool hadMarkedText, std::optional<std::int64_t> realizedUTF16) override {
    calls.push_back("contextLost " + std::to_string(hadMarkedText) + " " +
                    (realizedUTF16 ? std::to_string(*realizedUTF16) : std::string("-")));
  }
  void handleIMEUserTyped() override { calls.push_back("userTyped"); }
  void handleIMECompositionRect(const CompositionRectangle& rect, const std::string& bundleID) override {
    calls.push_back("compositionRect " + std::to_string(static_cast<int>(rect.x)) + "," +
                    std::to_string(static_cast<int>(rect.y)) + "," + std::to_string(static_cast<int>(rect.width)) +
                    "," + std::to_string(static_cast<int>(rect.height)) + " " + bundleID);
  }
  void handleIMESubmitKey() override { calls.push_back("submitKey"); }
  void handleIMECancelKey() override { calls.push_back("cancelKey"); }
  bool handleIMERouteReturnAuthorized(const platform::Uuid& operationID) override {
    calls.push_back("routeReturnAuthorized " + operationID.uuidString());
    return true;
  }
  void handleIMETerminalUncertain(const platform::Uuid& operationID, protocol::TamselIMETerminalOperation) override {
    calls.push_back("terminalUncertain " + operationID.uuidString());
  }
  std::vector<std::string> calls;  // main thread
};

class RecordingHooks : public InputMethodHooks {
 public:
  std::optional<std::filesystem::path> installedIMEURL() const override { return installed; }
  void restartStale(std::int32_t pid) override { restarted.push(std::to_string(pid)); }
  void inputMethodConnected(std::int32_t pid) override { connected.push_back(pid); }
  void recordGoodbye(std::int32_t pid, const std::string& reason) override {
    goodbyes.push_back(std::to_string(pid) + " " + reason);
  }
  std::optional<std::filesystem::path> installed;
  Lines restarted;  // from a pool thread
  std::vector<std::int32_t> connected;
  std::vector<std::string> goodbyes;
};

class IPCServerTest : public ::testing::Test {
 protected:
  IPCServerTest() : main_(queue_), log_(std::make_shared<Lines>()) {}
  // In order, after the test's peers and the derived fixtures' members have gone: the channel's
  // close reaches the server (it answers what still waits on the channel, which holds the server),
  // the listener's accept thread ends, the server goes, then every connection it made.
  ~IPCServerTest() override {
    if (server_) {
      EXPECT_TRUE(runUntil([&] { return !server_->channel(); })) << "a channel outlived its peer";
      server_->close();
      server_.reset();
    }
    runOutTimeouts(clock_, main_);
    if (!connections_.awaitLastCopy(main_)) {
      ADD_FAILURE() << "a connection of the server outlived the test";
      std::abort();  // its threads would post to the queue that goes next
    }
  }

  TamselIPCServer::Environment environment() {
    TamselIPCServer::Environment environment;
    environment.mainActor = &main_;
    environment.clock = &clock_;
    // The connections wait for their outboxes in real time: what they wait for is the socket.
    environment.linkClock = &platform::Clock::monotonic();
    environment.runsInsideApplication = [] { return true; };
    environment.socketPath = [path = socket_] { return std::optional<std::string>(path); };
    environment.inputMethodIdentifier = TAMSEL_BRIDGE_PEER_ID;
    environment.installation = installation_;
    environment.ownInfo = common::BundleInfo({{"CFBundleShortVersionString", "0.1.0"},
                                              {"CFBundleVersion", "7"},
                                              {"TamselGitSHA", ownSHA_}});
    environment.serverName = "testhost";
    environment.log = [log = log_, connections = connections_.token()](std::string_view line) {
      log->push(std::string(line));
    };
    environment.hooks = hooks_;
    environment.journal = journal_;
    return environment;
  }
  void startServer() {
    server_ = TamselIPCServer::make(environment());
    server_->setDelegate(delegate_);
    server_->start();
    ASSERT_TRUE(server_->isListening()) << log_->all().back();
  }
  // Runs the main queue until `done` holds (20 s at most).
  bool runUntil(const std::function<bool()>& done) { return main_.runUntil(done, 20s); }
  // Runs the main queue until the server has logged `line` (from any thread: the accept thread
  // logs without queuing work), 20 s at most.
  bool runUntilLogged(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      main_.runPending();
      if (log_->waitFor(line, 2ms)) return true;
    }
    return false;
  }
  bool attached(std::uint64_t connections) {
    return runUntil([&] { return server_->channel() && server_->connectionGeneration() == connections; });
  }
  // The peer's next message, with the main queue running meanwhile (what the peer sends may be
  // what the server needs before it sends the message); "<nothing>" after 20 s.
  std::string nextReceived(ScriptedPeer& peer) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      main_.runPending();
      if (auto line = peer.nextWithin(2ms); line && line->starts_with("input ")) return *line;
    }
    return "<nothing>";
  }
  // Waits until the messages the peer sent so far have been handled: a marker behind them comes
  // back as a log line (messages are handled in order).
  void handled(ScriptedPeer& peer) {
    const std::size_t seen = log_->count("INPUT LINK: phone keyboard");
    peer.send({InputToTamsel::KeyboardCommandMessage{0, protocol::KeyboardCommand::start}});
    ASSERT_TRUE(runUntil([&] { return log_->count("INPUT LINK: phone keyboard") > seen; }));
  }
  void advance(std::chrono::nanoseconds step) {
    clock_.advance(step);
    main_.runPending();
  }

  // A phase request from a session: its answer lands in the returned value.
  std::shared_ptr<std::optional<std::string>> askPhase(common::ImePhase phase, platform::Uuid routeID) {
    auto answer = std::make_shared<std::optional<std::string>>();
    platform::async::spawn(main_.executor(), phaseCall(server_, phase, routeID, answer));
    main_.runPending();
    return answer;
  }
  static platform::async::Async<void> phaseCall(std::shared_ptr<TamselIPCServer> server, common::ImePhase phase,
                                                platform::Uuid routeID,
                                                std::shared_ptr<std::optional<std::string>> answer) {
    auto request = server->setPhase(phase, routeID);
    *answer = co_await request;
  }

  platform::testing::TempFolder folder_{"bridge"};
  std::string socket_ = (folder_.path() / "tamsel.sock").string();
  std::string ownSHA_ = "5e1f00d";
  platform::Installation installation_{platform::testing::buildPath(TAMSEL_PROGRAM_DIR), TAMSEL_TEAM_ID};
  platform::MainQueue queue_;
  platform::async::MainActor main_;
  LastCopyWatch connections_;
  platform::ManualClock clock_;
  std::shared_ptr<Lines> log_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<RecordingHooks> hooks_ = std::make_shared<RecordingHooks>();
  std::shared_ptr<const DeliveryJournal> journal_;  // none unless a test keeps one
  std::shared_ptr<TamselIPCServer> server_;
};

}  // namespace tamsel::app::bridge::testing
