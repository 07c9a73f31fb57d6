#pragma once
// A coordinator rig whose presentation is the real socket server (through TamselInputClient), with
// the scripted input-method process on a real socket in the rig's folder. The process answers
// phases itself; the rig answers its terminal operations and route completions from a script at
// each step of drive(), and keeps everything the process received.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/bridge/tamsel_input_client.h"
#include "app/bridge/tests/ipc_server_fixture.h"
#include "app/coordination/tests/coordinator_rig.h"
#include "platform/testing/build_paths.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::app::coordination::testing {

using protocol::InputToTamsel;
using protocol::TamselToInput;

struct PeerScript {
  protocol::TamselIMETerminalReplyStatus commit = protocol::TamselIMETerminalReplyStatus::accepted;
  protocol::TamselIMETerminalReplyStatus clear = protocol::TamselIMETerminalReplyStatus::accepted;  // stop, abandon
  protocol::TamselIMERouteCompletionReplyStatus completion = protocol::TamselIMERouteCompletionReplyStatus::accepted;
};

struct CoordinatorPeerRig {
  static constexpr const char* bound = "org.example.editor";

  // `adjust` changes the coordinator's setup before it is made.
  explicit CoordinatorPeerRig(const std::function<void(ResidentDictationCoordinator::Setup&)>& adjust = {}) {
    bridge::TamselIPCServer::Environment environment;
    environment.mainActor = &rig.main;
    environment.clock = &rig.clock;
    environment.linkClock = &platform::Clock::monotonic();  // the outboxes wait on the socket
    environment.runsInsideApplication = [] { return true; };
    environment.socketPath = [path = socket] { return std::optional<std::string>(path); };
    environment.inputMethodIdentifier = TAMSEL_BRIDGE_PEER_ID;
    environment.installation = platform::Installation{platform::testing::buildPath(TAMSEL_PROGRAM_DIR), TAMSEL_TEAM_ID};
    environment.ownInfo = common::BundleInfo({{"CFBundleShortVersionString", "0.1.0"}, {"CFBundleVersion", "7"},
                                              {"TamselGitSHA", "5e1f00d"}});
    environment.serverName = "testhost";
    environment.log = [log = serverLog, connections = connections.token()](std::string_view line) {
      log->push(std::string(line));
    };
    environment.hooks = hooks;
    server = bridge::TamselIPCServer::make(environment);
    rig.make([&](ResidentDictationCoordinator::Setup& setup) {
      setup.presentation = std::make_shared<bridge::TamselInputClient>(server);
      if (adjust) adjust(setup);
    });
    server->setDelegate(rig.coordinator);
    server->start();
    EXPECT_TRUE(server->isListening());
    auto starting = platform::async::spawn(rig.main.executor(), rig.coordinator->start());
    EXPECT_TRUE(rig.main.runUntil([&] { return starting.isFinished(); }));
    peer = std::make_unique<bridge::testing::ScriptedPeer>(std::vector<std::string>{socket, "--reply", bound});
    EXPECT_TRUE(attached(1));
    rig.onStep = [this] { answer(); };
  }
  ~CoordinatorPeerRig() {
    // Stopped while the process still answers, and the clock held while a terminal operation waits
    // for its answer (which the wait itself sends on): the stop's abort of a live dictation clears
    // its route through the process and ends. Stopped after the process had gone, that abort would
    // wait for an input method to come back (terminal operations outlast their channel) inside the
    // server, which goes first: the session would never end, and what it holds would stay.
    // A session whose input method never came (or went) waits inside the server past the stop's
    // limits; the server's end answers it, and the rig goes only once every session has ended.
    std::vector<std::weak_ptr<Session>> live;
    if (auto session = rig.coordinator->hotkeyState().session()) live.push_back(*session);
    if (const auto& session = rig.coordinator->finalizingSession()) live.push_back(session);
    for (const auto& session : rig.coordinator->conversePredecessors()) live.push_back(session);
    rig.stop([this] {
      answer();
      return !server->channel() || !awaitingTerminal();
    });
    rig.onStep = {};
    peer.reset();  // its input ends: it closes its connection and exits
    rig.main.runUntil([&] { return !server->channel(); }, std::chrono::seconds(5));
    server->close();
    server.reset();
    const bool ended = rig.main.runUntil([&] {
      return std::all_of(live.begin(), live.end(), [](const auto& session) { return session.expired(); });
    }, std::chrono::seconds(20));
    if (!ended) {
      ADD_FAILURE() << "a session outlived the server's end";
      std::abort();  // what it holds of the rig would be freed under it
    }
    bridge::testing::runOutTimeouts(rig.clock, rig.main);
    // The server's connections post to the rig's queue from their threads: the rig goes after them.
    if (!connections.awaitLastCopy(rig.main)) {
      ADD_FAILURE() << "a connection of the server outlived the test";
      std::abort();
    }
  }

  bool attached(std::uint64_t connections) {
    return rig.main.runUntil([&] { return server->channel() && server->connectionGeneration() == connections; },
                             std::chrono::seconds(20));
  }
  // Whether a terminal operation sent to the process waits for its answer.
  bool awaitingTerminal() const {
    const auto& pending = server->pendingTerminal();
    return std::any_of(pending.begin(), pending.end(),
                       [](const auto& entry) { return entry.second.terminalContinuation.has_value(); });
  }
  // What the process received so far, each answered by the script.
  void answer() {
    while (auto line = peer->nextWithin(std::chrono::milliseconds(0))) {
      if (!line->starts_with("input ")) continue;
      auto message = protocol::decodeText<TamselToInput>(line->substr(6));
      if (!message) continue;
      received.push_back(*message);
      if (const auto* commit = message->value.as<TamselToInput::CommitText>()) {
        peer->send({InputToTamsel::TerminalReply{commit->operationID, script.commit}});
      } else if (const auto* stop = message->value.as<TamselToInput::StopDictating>()) {
        peer->send({InputToTamsel::TerminalReply{stop->operationID, script.clear}});
      } else if (const auto* abandon = message->value.as<TamselToInput::AbandonRoute>()) {
        peer->send({InputToTamsel::TerminalReply{abandon->operationID, script.clear}});
      } else if (const auto* resolve = message->value.as<TamselToInput::ResolveSubmit>()) {
        peer->send({InputToTamsel::RouteCompletionReply{resolve->operationID, resolve->decisionRevision, script.completion}});
      }
    }
  }
  template <class Kind>
  std::vector<Kind> receivedOf() const {
    std::vector<Kind> found;
    for (const auto& message : received)
      if (const auto* kind = message.value.as<Kind>()) found.push_back(*kind);
    return found;
  }
  // Speech until the process has been shown the live text.
  bool speaking() {
    return rig.drive([&] {
      rig.devices->push("mic", rig.speechBlock);
      for (const auto& marked : receivedOf<TamselToInput::SetMarkedText>())
        if (marked.text == "hello") return true;
      return false;
    }, 3000);
  }

  CoordinatorRig rig;
  std::string socket = (rig.folder.path() / "tamsel.sock").string();
  std::shared_ptr<bridge::testing::Lines> serverLog = std::make_shared<bridge::testing::Lines>();
  std::shared_ptr<bridge::testing::RecordingHooks> hooks = std::make_shared<bridge::testing::RecordingHooks>();
  bridge::testing::LastCopyWatch connections;
  std::shared_ptr<bridge::TamselIPCServer> server;
  std::unique_ptr<bridge::testing::ScriptedPeer> peer;
  PeerScript script;
  std::vector<TamselToInput> received;
};

}  // namespace tamsel::app::coordination::testing
