#include "app/bridge/tamsel_ipc_server.h"

#include <csignal>
#include <filesystem>
#include <utility>

#include <sys/syscall.h>
#include <unistd.h>

#include "app/bridge/peer_text.h"
#include "common/socket_link.h"
#include "common/tamsel_identity.h"
#include "common/tamsel_log.h"
#include "platform/os/unix_socket.h"

namespace tamsel::app::bridge {

using protocol::InputLinkServerConnection;
using protocol::InputToTamsel;
using protocol::TamselToInput;

namespace {

std::string pidText(std::optional<std::int32_t> pid) { return pid ? std::to_string(*pid) : std::string("?"); }

// This process is the installation's application: its own program, checked as a peer would be.
bool runsAsInstalledApplication() {
  const int self = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (self < 0) return false;
  const auto check =
      platform::validateProcess(self, common::TamselIdentity::appBundleID(), platform::Installation::current());
  ::close(self);
  return check.status == platform::PeerCheckStatus::valid;
}

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Computer";
  return name;
}

}  // namespace

std::string_view phaseText(common::ImePhase phase) {
  return phase == common::ImePhase::finalizing ? "finalizing" : "dictating";
}

namespace {
platform::Clock& checkedClock(platform::Clock* clock) {
  TAMSEL_CHECK(clock != nullptr, "the socket server needs its link clock");
  return *clock;
}
}  // namespace

// What the accept thread reads and counts: copies of the environment's parts, so that a connection
// being accepted never keeps the server alive past its owner's reset.
struct TamselIPCServer::AcceptSide {
  std::string inputMethodIdentifier;
  platform::Installation installation;
  std::function<void(std::string_view line)> log;
  std::shared_ptr<InputMethodHooks> hooks;
  platform::MainQueue* queue;
  std::string serverName;
  std::string serverBuild;
  platform::Clock* linkClock;
  // Peers closed at accept are logged at most once a minute, with the count since the last line.
  platform::PreTrustGuard refusals;
};

TamselIPCServer::TamselIPCServer(Environment environment)
    : environment_(std::move(environment)) {
  TAMSEL_CHECK(environment_.mainActor && environment_.clock && environment_.linkClock && environment_.hooks,
               "the socket server needs its main actor, clocks and hooks");
  acceptSide_.reset(new AcceptSide{
      environment_.inputMethodIdentifier, environment_.installation, environment_.log, environment_.hooks,
      &environment_.mainActor->queue(), environment_.serverName,
      common::tamselBuildDescription(environment_.ownInfo), environment_.linkClock,
      platform::PreTrustGuard("INPUT LINK", {}, checkedClock(environment_.linkClock), nullptr)});
}

TamselIPCServer::~TamselIPCServer() {
  close();
  if (channel_) channel_->close();
  if (replayTask_) replayTask_->cancel();
  // Each answer is posted to its waiter's executor, so none runs inside this destructor.
  completePendingPhase(std::nullopt);
  while (!pendingTerminal_.empty()) {
    finishRecord(pendingTerminal_.begin()->first, {protocol::TamselIMETerminalReplyStatus::rejected}, false);
  }
}

std::shared_ptr<TamselIPCServer> TamselIPCServer::make(Environment environment) {
  return std::shared_ptr<TamselIPCServer>(new TamselIPCServer(std::move(environment)));
}

TamselIPCServer::Environment TamselIPCServer::programEnvironment() {
  Environment environment;
  environment.mainActor = &platform::async::MainActor::shared();
  environment.clock = &platform::Clock::continuous();
  environment.linkClock = &platform::Clock::monotonic();
  environment.runsInsideApplication = [] {
    // The build's own identifier first: a missing one must refuse, not stop the process.
    const auto prefix = common::BundleInfo::main().value("TamselIDPrefix");
    return prefix && *prefix == common::TamselIdentity::idPrefix() && runsAsInstalledApplication();
  };
  environment.socketPath = [] { return common::tamselSocketPath(); };
  environment.inputMethodIdentifier = common::TamselIdentity::inputMethodBundleID();
  environment.installation = platform::Installation::current();
  environment.ownInfo = common::BundleInfo::main();
  environment.serverName = hostName();
  environment.log = [](std::string_view line) { common::TamselLog::write("APP", line); };
  environment.hooks = std::make_shared<InputMethodHooks>();
  return environment;
}

void TamselIPCServer::log(std::string_view line) const { environment_.log(line); }

void TamselIPCServer::start() {
  if (listener_) return;
  if (!environment_.runsInsideApplication()) {
    log("INPUT LINK: refusing tamsel.sock ownership outside an installed Tamsel");
    return;
  }
  const auto path = environment_.socketPath();
  if (!path) {
    log("INPUT LINK: no app group container URL");
    return;
  }
  std::weak_ptr<TamselIPCServer> weak = weak_from_this();
  auto listener = platform::tamselSocketListener(*path, listenBacklog, [side = acceptSide_, weak](int fd) {
    if (weak.expired()) {
      ::close(fd);
    } else {
      accept(*side, weak, fd);
    }
  });
  if (!listener) {
    log("INPUT LINK: failed to listen at " + *path);
    return;
  }
  listener_ = *listener;
  log("INPUT LINK: listening at " + *path);
}

void TamselIPCServer::close() {
  if (!listener_) return;
  std::exchange(listener_, nullptr)->close();
}

// On the accept thread: touches no server state, only the accept side; what the connection says
// reaches the server on the main queue.
void TamselIPCServer::accept(AcceptSide& side, const std::weak_ptr<TamselIPCServer>& weak, int fd) {
  const auto check = platform::validatePeer(fd, side.inputMethodIdentifier, side.installation);
  const auto pid = platform::tamselPeerPID(fd);
  if (check.status != platform::PeerCheckStatus::valid) {
    if (const auto count = side.refusals.countRefusal()) {
      side.log("INPUT LINK: rejected peer: not " + side.inputMethodIdentifier + " signed by our team (OSStatus " +
               std::to_string(static_cast<std::int32_t>(check.status)) + ", pid " + pidText(pid) + ")" +
               (*count > 1 ? "; " + std::to_string(*count - 1) + " more rejected since the last line" : ""));
    }
    if (check.status == platform::PeerCheckStatus::codeChangedOnDisk && pid) {
      std::shared_ptr<InputMethodHooks> hooks = side.hooks;
      const std::int32_t stalePid = *pid;
      platform::async::Executor::pool().post([hooks, stalePid] { hooks->restartStale(stalePid); });
    }
    ::close(fd);
    return;
  }
  // The pidfd names the peer exactly; a later look at it (the stale-process check) goes through it.
  std::shared_ptr<const int> pidfd;
  if (auto value = platform::tamselPeerPidfd(fd)) {
    pidfd = std::shared_ptr<const int>(new int(*value), [](const int* descriptor) {
      ::close(*descriptor);
      delete descriptor;
    });
  }
  platform::MainQueue* queue = side.queue;
  auto onAdmission = [weak, queue, pid, pidfd](InputLinkServerConnection& connection,
                                               const InputLinkServerConnection::Admission& admission) {
    Channel channel = connection.shared_from_this();
    queue->async([weak, channel, pid, pidfd, admission] {
      auto server = weak.lock();
      if (!server) return;
      if (std::holds_alternative<InputLinkServerConnection::Welcomed>(admission)) {
        server->attachChannel(channel, pidfd);
      } else {
        server->incompatibleInputMethod(pid, pidfd, admission);
      }
    });
  };
  auto onInput = [weak, queue](InputLinkServerConnection& connection, const InputToTamsel& message) {
    Channel channel = connection.shared_from_this();
    queue->async([weak, channel, message] {
      if (auto server = weak.lock()) server->handleInbound(message, channel);
    });
  };
  auto onClose = [weak, queue, pid, pidfd](InputLinkServerConnection& connection) {
    Channel channel = connection.shared_from_this();
    queue->async([weak, channel] {
      if (auto server = weak.lock()) server->handleChannelClosed(channel);
    });
    // On the channel's ending thread, after the close is queued: whether the peer's process ended
    // with it (then nothing that waits on it will be taken) or lives on to reconnect.
    if (pidfd && processEnded(*pidfd, endReportWaitMs)) {
      queue->async([weak, channel, pid] {
        if (auto server = weak.lock()) server->inputMethodEnded(channel, pid);
      });
    }
  };
  InputLinkServerConnection::make(fd, side.serverName, side.serverBuild, side.log, nullptr, std::move(onAdmission),
                                  std::move(onInput), std::move(onClose), *side.linkClock);
}

void TamselIPCServer::attachChannel(const Channel& connection, std::shared_ptr<const int> pidfd) {
  const auto pid = platform::tamselPeerPID(connection->fd());
  if (refuseSecondInputMethod(connection, pid, pidfd)) return;
  const std::uint64_t old = channelGeneration_;
  if (channel_) channel_->close();
  channelPidfd_ = std::move(pidfd);
  channelPid_ = pid;
  inputMethodGone_ = false;
  channelServedClient_ = false;
  channelLeaving_ = false;
  completePendingPhase(old);
  terminalChannelClosed(old);
  channelGeneration_ = old + 1;
  channel_ = connection;
  connectionGeneration_ += 1;
  inputMethodReportsClient_ = false;

  const auto hello = connection->hello();
  const std::string name = hello ? logSafePeerText(hello->name) : "?";
  const std::string build = hello && hello->build ? logSafePeerText(*hello->build) : "?";
  log("INPUT LINK: IME connected pid=" + pidText(pid) + " welcomed at input level: " + name + " " + build);
  if (pid) environment_.hooks->inputMethodConnected(*pid);
  terminalChannelAvailable(old + 1);  // terminal operations are restored before the presentation
  requestReplay(old + 1);
}

void TamselIPCServer::handleChannelClosed(const Channel& connection) {
  if (!channel_ || connection != channel_) return;
  const std::uint64_t old = channelGeneration_;
  channel_.reset();
  channelGeneration_ += 1;
  inputMethodReportsClient_ = false;
  completePendingPhase(old);
  terminalChannelClosed(old);
  if (replayTask_) replayTask_->cancel();
  replayTask_.reset();
  replayGeneration_.reset();
  replayRequested_ = false;
  if (auto target = delegate()) target->handleIMEDisconnected();
  log("INPUT LINK: IME disconnected");
  lastClosed_ = connection.get();
  channelPidfd_.reset();
  channelPid_.reset();
}

void TamselIPCServer::incompatibleInputMethod(std::optional<std::int32_t> pid, std::shared_ptr<const int> pidfd,
                                              const InputLinkServerConnection::Admission& admission) {
  std::string reason;
  if (const auto* refused = std::get_if<InputLinkServerConnection::Refused>(&admission)) {
    reason = logSafePeerText(refused->hello.name) + " " +
             (refused->hello.build ? logSafePeerText(*refused->hello.build) : std::string("?")) + " refused (" +
             std::string(protocol::name(refused->refusal.reason)) + "): " + logSafePeerText(refused->refusal.message);
  } else if (const auto* bad = std::get_if<InputLinkServerConnection::BadHandshake>(&admission)) {
    reason = "its first message was not a hello (" + logSafePeerText(bad->error) + ")";
  } else if (std::holds_alternative<InputLinkServerConnection::PreProtocolPeer>(admission)) {
    reason = "it frames bare JSON: a build from before the input level moved onto the Tamsel protocol (2026-10-09)";
  } else {
    return;  // welcomed: nothing incompatible
  }
  const std::string key = logSafePeerText(pidText(pid) + " " + reason);
  if (key == lastIncompatibility_) return;
  lastIncompatibility_ = key;
  log("INPUT LINK: INPUT METHOD INCOMPATIBLE pid=" + pidText(pid) + ": " + reason + ". This Tamsel is " +
      acceptSide_->serverBuild + ", input protocol v" + std::to_string(protocol::ProtocolVersion::oldest().rawValue) + "\u2013v" +
      std::to_string(protocol::ProtocolVersion::current().rawValue) +
      ". No dictation reaches any app until Tamsel Input runs a matching build.");
  if (!pid || terminatedStaleInputMethods_.contains(*pid)) return;
  terminateIfStale(*pid, pidfd ? *pidfd : -1);
}

// Whether the process at `pid` predates the installation of this very build; if so it is asked to
// leave (SIGTERM, its clean exit). Goes through the pidfd taken at accept, so a reused process id
// is never signalled.
void TamselIPCServer::terminateIfStale(std::int32_t pid, int pidfd) {
  const bool stillInputMethod =
      pidfd >= 0 && platform::validateProcess(pidfd, environment_.inputMethodIdentifier, environment_.installation)
                            .status == platform::PeerCheckStatus::valid;
  if (!stillInputMethod) {
    log("INPUT LINK: pid " + std::to_string(pid) + " is no longer " + environment_.inputMethodIdentifier +
        "; nothing to restart");
    return;
  }
  common::BundleInfo installed;
  if (auto folder = environment_.hooks->installedIMEURL()) {
    installed = common::BundleInfo::load(*folder / std::string(common::bundleInfoFileName));
  }
  const auto installedSHA = installed.value("TamselGitSHA");
  const auto installedBuild = installed.value("CFBundleVersion");
  const auto ownSHA = environment_.ownInfo.value("TamselGitSHA");  // none when empty or "$(…)"
  if (ownSHA && installedSHA && *ownSHA == *installedSHA) {
    terminatedStaleInputMethods_.insert(pid);
    log("INPUT LINK: the installed Tamsel Input is this build (" + *installedSHA + "); pid " + std::to_string(pid) +
        " is a stale process from before the install. SIGTERM (its clean exit); the next activation starts the "
        "installed one");
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
    return;
  }
  log("INPUT LINK: the installed Tamsel Input (build " + installedBuild.value_or("?") + " " +
      installedSHA.value_or("?") + ") is not this Tamsel's build (" + ownSHA.value_or("?") +
      "): restarting it would bring the same mismatch back. Install both together from one build "
      "(`bash scripts/run`).");
}

void TamselIPCServer::handleInbound(const InputToTamsel& message, const Channel& from) {
  if (!channel_ || from != channel_) return;
  auto target = delegate();
  const std::uint64_t generation = channelGeneration_;
  message.value.visit([&](const auto& value) {
    using Case = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<Case, InputToTamsel::Attach>) {
      inputMethodReportsClient_ = true;
      channelServedClient_ = true;
      log("INPUT LINK: imeAttach");
      if (target) target->handleIMESessionStarted();
    } else if constexpr (std::is_same_v<Case, InputToTamsel::ClientActivated>) {
      inputMethodReportsClient_ = true;
      channelServedClient_ = true;
      log("INPUT LINK: imeClientActivated");
      if (target) target->handleIMEClientActivated();
    } else if constexpr (std::is_same_v<Case, InputToTamsel::ActivationRevoked>) {
      inputMethodReportsClient_ = false;
      log("INPUT LINK: imeActivationRevoked");
    } else if constexpr (std::is_same_v<Case, InputToTamsel::ContextLost>) {
      inputMethodReportsClient_ = false;
      if (target) target->handleIMEContextLost(value.hadMarkedText, value.realizedUTF16);
    } else if constexpr (std::is_same_v<Case, InputToTamsel::KeyEvent>) {
      onImeKeyEvent(value.eventType, value.keyCode, value.characters);
    } else if constexpr (std::is_same_v<Case, InputToTamsel::CompositionRect>) {
      if (target) target->handleIMECompositionRect({value.x, value.y, value.width, value.height}, value.bundleID);
    } else if constexpr (std::is_same_v<Case, InputToTamsel::PhaseReply>) {
      handlePhaseReply(value);
    } else if constexpr (std::is_same_v<Case, InputToTamsel::GoingAway>) {
      const auto pid = platform::tamselPeerPID(from->fd());
      log("INPUT LINK: IME going away pid=" + pidText(pid) + " reason=" + logSafePeerText(value.reason) +
          " graceMs=" + std::to_string(value.graceMs));
      channelLeaving_ = true;
      if (pid) environment_.hooks->recordGoodbye(*pid, logSafePeerText(value.reason));
      if (target) target->handleIMEGoingAway(value.graceMs);
    } else if constexpr (std::is_same_v<Case, InputToTamsel::KeyboardCommandMessage> ||
                         std::is_same_v<Case, InputToTamsel::KeyboardSettingsMessage>) {
      log("INPUT LINK: phone keyboard command from Tamsel Input; ignored");
    } else if constexpr (std::is_same_v<Case, InputToTamsel::TerminalReply>) {
      handleTerminalReply(value.operationID, value.status, generation);
    } else if constexpr (std::is_same_v<Case, InputToTamsel::RouteCompletionReply>) {
      handleRouteCompletionReply(value, generation);
    } else {
      static_assert(std::is_same_v<Case, InputToTamsel::RouteReturnRequest>);
      handleRouteReturnRequest(value.operationID, value.decisionRevision, generation);
    }
  });
}

void TamselIPCServer::onImeKeyEvent(std::string_view eventType, std::uint32_t, std::string_view) {
  auto target = delegate();
  if (!target) return;
  if (eventType == "submit") {
    target->handleIMESubmitKey();
  } else if (eventType == "cancel") {
    target->handleIMECancelKey();
  } else {
    target->handleIMEUserTyped();
  }
}

}  // namespace tamsel::app::bridge
