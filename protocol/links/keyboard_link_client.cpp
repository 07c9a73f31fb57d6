#include "protocol/links/keyboard_link_client.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <semaphore>
#include <thread>

#include <unistd.h>

#include "common/redact.h"
#include "common/tamsel_log.h"
#include "platform/os/clock_wait.h"
#include "platform/os/unix_socket.h"

namespace tamsel::protocol {
namespace {

using namespace std::chrono_literals;
using ClientConnection = InputLinkClientConnection;

using common::flag;

std::string endText(const ClientConnection::End& end) {
  return std::visit(
      [](const auto& reason) -> std::string {
        using Reason = std::decay_t<decltype(reason)>;
        if constexpr (std::is_same_v<Reason, ClientConnection::Refused>) {
          return "refused(" + std::string(name(reason.refusal.reason)) + ": " + reason.refusal.message + ")";
        } else if constexpr (std::is_same_v<Reason, ClientConnection::BadWelcome>) {
          return "badWelcome(" + reason.reason + ")";
        } else if constexpr (std::is_same_v<Reason, ClientConnection::PreProtocolPeer>) {
          return "preProtocolPeer";
        } else {
          return "noWelcome";
        }
      },
      end);
}

std::string milliseconds(std::uint64_t from, std::uint64_t to) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", to >= from ? static_cast<double>(to - from) / 1e6 : 0.0);
  return text;
}

}  // namespace

std::shared_ptr<KeyboardLinkClient> KeyboardLinkClient::make(std::int64_t instance, std::optional<std::string> path,
                                                             std::string build, double staleAfter, double retry,
                                                             LogHandler log, platform::SerialQueue callbackQueue,
                                                             platform::Clock& clock,
                                                             KeyboardLinkEnvironment environment) {
  return std::shared_ptr<KeyboardLinkClient>(
      new KeyboardLinkClient(instance, std::move(path), std::move(build), staleAfter, retry, std::move(log),
                             std::move(callbackQueue), clock, std::move(environment)));
}

KeyboardLinkClient::KeyboardLinkClient(std::int64_t instance, std::optional<std::string> path, std::string build,
                                       double staleAfter, double retry, LogHandler log,
                                       platform::SerialQueue callbackQueue, platform::Clock& clock,
                                       KeyboardLinkEnvironment environment)
    : instance_(instance),
      path_(std::move(path)),
      build_(std::move(build)),
      staleAfter_(staleAfter),
      retry_(retry),
      logSink_(std::move(log)),
      callbackQueue_(std::move(callbackQueue)),
      clock_(clock),
      environment_(std::move(environment)) {}

void KeyboardLinkClient::log(const std::string& line) const {
  logSink_("kbd#" + std::to_string(instance_) + " " + line);
}

void KeyboardLinkClient::setOnTranscript(ChangeHandler handler) {
  std::lock_guard guard(mutex_);
  onTranscript_ = std::move(handler);
}

void KeyboardLinkClient::setOnStatus(ChangeHandler handler) {
  std::lock_guard guard(mutex_);
  onStatus_ = std::move(handler);
}

void KeyboardLinkClient::setOnSettings(SettingsHandler handler) {
  std::lock_guard guard(mutex_);
  onSettings_ = std::move(handler);
}

void KeyboardLinkClient::start() {
  std::uint64_t generation;
  {
    std::lock_guard guard(mutex_);
    if (running_) return;
    running_ = true;
    generation = ++generation_;
  }
  std::thread([self = shared_from_this(), generation] { self->connectLoop(generation); }).detach();
}

void KeyboardLinkClient::stop() {
  std::shared_ptr<ClientConnection> connection;
  {
    std::lock_guard guard(mutex_);
    running_ = false;
    cond_.notify_all();
    connection = connection_;
  }
  // The connection's run then ends as any other: its thread clears the state.
  if (connection) connection->close();
}

void KeyboardLinkClient::connectLoop(std::uint64_t generation) {
  if (!path_) {
    log("no app group container");
    return;
  }
  std::string lastFailure;
  std::unique_lock guard(mutex_);
  while (running_ && generation_ == generation) {
    guard.unlock();
    // One line per distinct failure: a keyboard retries for as long as the application is away.
    auto failed = [&](const std::string& failure, const std::string& line) {
      if (failure == lastFailure) return;
      log(line);
      lastFailure = failure;
    };
    if (auto fd = platform::tamselSocketConnection(*path_); !fd) {
      const std::string description = fd.error().description();
      failed(description, "connect failed: " + description + ": Tamsel not reachable");
    } else if (auto check = platform::validateTeamPeer(*fd, environment_.installation);
               check.status != platform::PeerCheckStatus::valid) {
      ::close(*fd);
      failed(check.detail, "refused the listening program: " + check.detail + " (status " +
                               std::to_string(static_cast<std::int32_t>(check.status)) + ")");
    } else {
      runConnection(*fd, generation);
      lastFailure.clear();
    }
    const auto deadline = clock_.now() + platform::Clock::durationOf(retry_);
    guard.lock();
    platform::waitUntil(cond_, guard, clock_, deadline, [&] { return !running_ || generation_ != generation; });
  }
  guard.unlock();
  log("stopped");
}

void KeyboardLinkClient::runConnection(int fd, std::uint64_t generation) {
  const std::uint64_t startedAt = environment_.linkNow();
  auto closedSignal = std::make_shared<std::binary_semaphore>(0);
  std::weak_ptr<KeyboardLinkClient> weak = weak_from_this();
  Hello hello{ProtocolVersion::oldest(), ProtocolVersion::current(), ClientKind::inputMethod, "Tamsel Keyboard",
              build_};
  std::shared_ptr<ClientConnection> connection;
  {
    // Created and stored under the mutex, so that its welcome and messages, which may arrive at
    // once on its reader thread, find it current.
    std::unique_lock guard(mutex_);
    if (!running_ || generation_ != generation) {
      guard.unlock();
      ::close(fd);
      return;
    }
    connection = ClientConnection::make(
        fd, std::move(hello), ClientConnection::welcomeTimeout,
        [weak](const std::string& line) {
          if (auto self = weak.lock()) self->log(line);
        },
        [weak, startedAt](ClientConnection& link, const Welcome& welcome) {
          if (auto self = weak.lock()) self->welcomed(link, welcome, startedAt);
        },
        [weak](ClientConnection&, const ClientConnection::End& end) {
          if (auto self = weak.lock()) self->log("ended: " + endText(end));
        },
        [weak](ClientConnection& link, const TamselToInput& message) {
          if (auto self = weak.lock()) self->received(link, message);
        },
        [closedSignal](ClientConnection&) { closedSignal->release(); }, clock_);
    connection_ = connection;
  }
  closedSignal->acquire();

  bool wasActive = false;
  {
    std::lock_guard guard(mutex_);
    if (connection_ == connection) {
      wasActive = activeFlag_;
      activeFlag_ = false;
      connection_.reset();
      currentRoute_.reset();
      lastStatus_.reset();
      statusAt_.reset();
    }
  }
  if (wasActive) {
    log("closed by the app: Tamsel not reachable");
    queueChange(&KeyboardLinkClient::onStatus_);
  }
}

void KeyboardLinkClient::welcomed(ClientConnection& connection, const Welcome& welcome, std::uint64_t startedAt) {
  const std::string elapsed = milliseconds(startedAt, environment_.linkNow());
  const std::string version = std::to_string(welcome.version.rawValue);
  if (!welcome.capabilities.contains(Capability::keyboard)) {
    log("welcomed v" + version + " without the keyboard capability in " + elapsed + " ms: not usable");
    return;
  }
  std::optional<KeyboardSettings> own;
  {
    std::lock_guard guard(mutex_);
    if (!currentLocked(connection)) return;
    activeFlag_ = true;
    own = ownSettings_;
  }
  if (own) connection.send({InputToTamsel::KeyboardSettingsMessage{*own}});
  log("welcomed by " + welcome.serverName + " " + welcome.serverBuild + " v" + version + " in " + elapsed + " ms");
  queueChange(&KeyboardLinkClient::onStatus_);
}

void KeyboardLinkClient::received(ClientConnection& connection, const TamselToInput& message) {
  std::visit(
      [&](const auto& input) {
        using Case = std::decay_t<decltype(input)>;
        if constexpr (std::is_same_v<Case, TamselToInput::SetPhase>) {
          const auto seq =
              static_cast<std::int64_t>(std::min<std::uint64_t>(input.reqId, std::numeric_limits<std::int64_t>::max()));
          const bool live = input.phase != "ended";
          bool accepted = true;
          {
            std::lock_guard guard(mutex_);
            if (!currentLocked(connection)) return;
            if (currentRoute_ && currentRoute_->seq > seq) {
              accepted = false;
            } else if (currentRoute_ && currentRoute_->id == input.routeID) {
              currentRoute_->live = live;
            } else {
              currentRoute_ = KeyboardRoute{seq, input.routeID, live, ""};
            }
          }
          connection.send({InputToTamsel::PhaseReply{input.reqId, accepted ? "field" : "", std::nullopt}});
          log("route " + std::to_string(seq) + " " + keyboardLinkShortID(input.routeID) + " " + input.phase +
              (accepted ? "" : " REFUSED (older than the current route)"));
          if (accepted) queueChange(&KeyboardLinkClient::onTranscript_);
        } else if constexpr (std::is_same_v<Case, TamselToInput::SetMarkedText>) {
          std::int64_t dropped = 0;
          {
            std::lock_guard guard(mutex_);
            if (!currentLocked(connection)) return;
            if (currentRoute_ && input.routeID && *input.routeID == currentRoute_->id && currentRoute_->live) {
              currentRoute_->text = input.text;
            } else {
              dropped = ++dropped_;
            }
          }
          if (dropped == 0) {
            queueChange(&KeyboardLinkClient::onTranscript_);
          } else {
            log("dropped a hypothesis for route " +
                (input.routeID ? keyboardLinkShortID(*input.routeID) : std::string("none")) +
                " (not the current live route; " + std::to_string(dropped) + " so far)");
          }
        } else if constexpr (std::is_same_v<Case, TamselToInput::CommitText>) {
          bool accepted = false;
          {
            std::lock_guard guard(mutex_);
            if (!currentLocked(connection)) return;
            if (currentRoute_ && currentRoute_->id == input.routeID) {
              currentRoute_->text = input.text;
              currentRoute_->live = false;
              accepted = true;
            }
          }
          connection.send(
              {InputToTamsel::TerminalReply{input.operationID, accepted ? TamselIMETerminalReplyStatus::accepted
                                                                        : TamselIMETerminalReplyStatus::rejected}});
          log("final route=" + keyboardLinkShortID(input.routeID) +
              " chars=" + std::to_string(common::characterCount(input.text)) + " " +
              (accepted ? "accepted" : "rejected (not the current route)"));
          if (accepted) queueChange(&KeyboardLinkClient::onTranscript_);
        } else if constexpr (std::is_same_v<Case, TamselToInput::KeyboardStatusMessage>) {
          const std::uint64_t receivedAt = environment_.linkNow();
          std::optional<std::string> line;
          {
            std::lock_guard guard(mutex_);
            if (!currentLocked(connection)) return;
            line = statusReceiptLocked(input.status, receivedAt);
          }
          if (line) log(*line);
          queueChange(&KeyboardLinkClient::onStatus_);
        } else if constexpr (std::is_same_v<Case, TamselToInput::KeyboardCommandReply>) {
          log("command req=" + std::to_string(input.reqId) + " " + (input.handled ? "handled" : "NOT handled"));
        } else if constexpr (std::is_same_v<Case, TamselToInput::KeyboardSettingsMessage>) {
          log("settings preferMac=" + flag(input.settings.preferMac) + " theme=" + input.settings.theme);
          callbackQueue_.async([weak = weak_from_this(), settings = input.settings] {
            auto self = weak.lock();
            if (!self) return;
            SettingsHandler handler;
            {
              std::lock_guard guard(self->mutex_);
              handler = self->onSettings_;
            }
            if (handler) handler(settings);
          });
        } else {
          log("ignored " + std::string(Case::name));
        }
      },
      message.value.variant());
}

std::optional<std::string> KeyboardLinkClient::statusReceiptLocked(const KeyboardStatus& status,
                                                                   std::uint64_t receivedAt) {
  const bool changed = !lastStatus_ || lastStatus_->state != status.state || lastStatus_->live != status.live ||
                       lastStatus_->armed != status.armed || lastStatus_->session != status.session;
  const auto now = environment_.wallNow();
  lastStatus_ = status;
  statusAt_ = now;
  if (status.sentUptimeNs && receivedAt >= *status.sentUptimeNs) {
    latencies_.push_back((receivedAt - *status.sentUptimeNs) / 1000);
  }
  std::string line;
  if (changed) {
    line = "status " + std::string(name(status.state)) + " engine=" + std::string(name(status.engine)) +
           " live=" + flag(status.live) + " armed=" + flag(status.armed) + " session=" + flag(status.session) +
           " final=" + std::to_string(status.finalRoute);
  }
  if ((!lastLatencyLog_ || now - *lastLatencyLog_ > 30s) && !latencies_.empty()) {
    std::sort(latencies_.begin(), latencies_.end());
    const std::size_t n = latencies_.size();
    if (!line.empty()) line += "; ";
    line += "status latency app\u2192kbd n=" + std::to_string(n) + " p50=" + std::to_string(latencies_[n / 2]) +
            " us max=" + std::to_string(latencies_.back()) + " us (state " + std::string(name(status.state)) +
            ", armed=" + flag(status.armed) + ")";
    latencies_.clear();
    lastLatencyLog_ = now;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

bool KeyboardLinkClient::send(KeyboardCommand command) {
  std::shared_ptr<ClientConnection> connection;
  std::uint64_t reqId = 0;
  {
    std::lock_guard guard(mutex_);
    if (activeFlag_) {
      reqId = ++reqId_;  // not reused when the send below fails
      connection = connection_;
    }
  }
  const std::string commandName(name(command));
  if (connection && connection->send({InputToTamsel::KeyboardCommandMessage{reqId, command}})) {
    log("command " + commandName + " req=" + std::to_string(reqId));
    return true;
  }
  log("command " + commandName + " NOT sent: Tamsel is not connected");
  return false;
}

void KeyboardLinkClient::send(const KeyboardSettings& settings) {
  std::shared_ptr<ClientConnection> connection;
  {
    std::lock_guard guard(mutex_);
    ownSettings_ = settings;
    if (activeFlag_) connection = connection_;
  }
  if (connection) connection->send({InputToTamsel::KeyboardSettingsMessage{settings}});
}

bool KeyboardLinkClient::active() const {
  std::lock_guard guard(mutex_);
  return activeFlag_;
}

std::optional<KeyboardRoute> KeyboardLinkClient::route() const {
  std::lock_guard guard(mutex_);
  return activeFlag_ ? currentRoute_ : std::nullopt;
}

std::optional<KeyboardStatus> KeyboardLinkClient::freshStatusLocked() const {
  if (!activeFlag_ || !lastStatus_ || !statusAt_) return std::nullopt;
  if (environment_.wallNow() - *statusAt_ >= std::chrono::duration<double>(staleAfter_)) return std::nullopt;
  return lastStatus_;
}

std::optional<KeyboardStatus> KeyboardLinkClient::status() const {
  std::lock_guard guard(mutex_);
  return freshStatusLocked();
}

KeyboardDictateAction KeyboardLinkClient::dictateAction() const {
  std::lock_guard guard(mutex_);
  auto status = freshStatusLocked();
  return status && status->session && status->armed ? KeyboardDictateAction::signal : KeyboardDictateAction::openTamsel;
}

std::optional<KeyboardRoute> KeyboardLinkClient::revealable(std::int64_t gatedThrough,
                                                            std::optional<std::int64_t> revealing) const {
  auto current = route();
  if (!current) return std::nullopt;
  if (revealing && *revealing == current->seq) return current;
  if (current->live && gatedThrough < current->seq) return current;
  return std::nullopt;
}

void KeyboardLinkClient::queueChange(ChangeHandler KeyboardLinkClient::*handler) const {
  callbackQueue_.async([weak = weak_from_this(), handler] {
    auto self = weak.lock();
    if (!self) return;
    ChangeHandler current;
    {
      std::lock_guard guard(self->mutex_);
      current = (*self).*handler;
    }
    if (current) current();
  });
}

}  // namespace tamsel::protocol
