#include "protocol/links/keyboard_link_server.h"

#include <cctype>
#include <utility>
#include <vector>

#include "common/redact.h"
#include "common/tamsel_log.h"
#include "protocol/envelope/wire.h"

namespace tamsel::protocol {
namespace {

using ServerConnection = InputLinkServerConnection;
constexpr std::string_view serverName = "Tamsel";

using common::flag;

// The first 8 hexadecimal digits of the peer's executable's build-id, "?" when unreadable.
std::string peerExecutableText(int fd) {
  auto buildID = platform::tamselPeerExecutableBuildID(fd);
  if (!buildID) return "?";
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < buildID->size() && text.size() < 8; ++i) {
    text += digits[(*buildID)[i] >> 4];
    text += digits[(*buildID)[i] & 0xF];
  }
  return text;
}

std::string admissionText(const ServerConnection::Admission& admission) {
  return std::visit(
      [](const auto& outcome) -> std::string {
        using Outcome = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<Outcome, ServerConnection::Welcomed>) {
          return "welcomed(" + outcome.hello.name + ", v" + std::to_string(outcome.version.rawValue) + ")";
        } else if constexpr (std::is_same_v<Outcome, ServerConnection::Refused>) {
          return "refused(" + std::string(name(outcome.refusal.reason)) + ": " + outcome.refusal.message + ")";
        } else if constexpr (std::is_same_v<Outcome, ServerConnection::BadHandshake>) {
          return "badHandshake(" + outcome.error + ")";
        } else {
          return "preProtocolPeer";
        }
      },
      admission);
}

std::set<Capability> capabilitiesFor(const Hello&, ProtocolVersion version) {
  if (version >= ProtocolVersion::v3()) return {Capability::input, Capability::keyboard};
  return {Capability::input};
}

// What the log shows of a case it ignores: its name, or "message" for a case without values.
template <class Case>
std::string ignoredName() {
  if constexpr (requires { Case::fields(); }) {
    return std::string(Case::name);
  } else {
    return "message";
  }
}

}  // namespace

std::shared_ptr<KeyboardLinkServer> KeyboardLinkServer::make(PathProvider path, std::string build, LogHandler log,
                                                             platform::SerialQueue callbackQueue,
                                                             platform::Clock& clock,
                                                             KeyboardLinkEnvironment environment) {
  return std::shared_ptr<KeyboardLinkServer>(new KeyboardLinkServer(
      std::move(path), std::move(build), std::move(log), std::move(callbackQueue), clock, std::move(environment)));
}

KeyboardLinkServer::KeyboardLinkServer(PathProvider path, std::string build, LogHandler log,
                                       platform::SerialQueue callbackQueue, platform::Clock& clock,
                                       KeyboardLinkEnvironment environment)
    : path_(std::move(path)),
      build_(std::move(build)),
      log_(std::move(log)),
      callbackQueue_(std::move(callbackQueue)),
      clock_(clock),
      environment_(std::move(environment)),
      refusals_("keyboard link", {}, clock, nullptr) {}

KeyboardLinkServer::~KeyboardLinkServer() {
  auto [listener, connections] = takeAllLocked();  // nobody else holds the server any more
  if (listener) listener->close();
  for (auto& connection : connections) connection->close();
}

void KeyboardLinkServer::setOnCommand(CommandHandler handler) {
  std::lock_guard guard(lock_);
  onCommand_ = std::move(handler);
}

void KeyboardLinkServer::setOnSettings(SettingsHandler handler) {
  std::lock_guard guard(lock_);
  onSettings_ = std::move(handler);
}

int KeyboardLinkServer::keyboardCount() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(keyboards_.size());
}

void KeyboardLinkServer::start(std::string_view reason) {
  const auto path = path_();
  if (!path) {
    log_("no app group container");
    return;
  }
  std::shared_ptr<platform::TamselSocketListener> ended;
  std::int32_t endedWith = 0;
  {
    std::lock_guard guard(lock_);
    if (listener_) {
      auto end = listener_->endedWith();
      if (!end) return;  // still accepting
      endedWith = *end;
      ended = std::exchange(listener_, nullptr);
    }
  }
  if (ended) {
    log_("listener ended earlier (" + platform::TamselSocketError{"accept", endedWith}.description() +
         "); listening again (" + std::string(reason) + ")");
    ended->close();
  }

  std::weak_ptr<KeyboardLinkServer> weak = weak_from_this();
  auto listener = platform::tamselSocketListener(
      *path, 4,
      [weak](int fd) {
        if (auto server = weak.lock()) {
          server->accept(fd);
        } else {
          ::close(fd);
        }
      },
      [log = log_](std::int32_t error) {
        log("listener accept loop ended: " + platform::TamselSocketError{"accept", error}.description());
      });
  if (!listener) {
    log_("listen FAILED (" + std::string(reason) + ") " + *path + ": " + listener.error().description());
    return;
  }
  {
    std::lock_guard guard(lock_);
    listener_ = *listener;
  }
  log_("listening (" + std::string(reason) + ") path bytes=" + std::to_string(path->size()) +
       " address=" + (platform::TamselSocketAddress::isOversized(*path) ? "oversize" : "plain"));
}

std::pair<std::shared_ptr<platform::TamselSocketListener>, std::vector<std::shared_ptr<ServerConnection>>>
KeyboardLinkServer::takeAllLocked() {
  std::vector<std::shared_ptr<ServerConnection>> connections;
  for (const auto& [identity, connection] : keyboards_) connections.push_back(connection);
  for (const auto& [identity, connection] : pending_) connections.push_back(connection);
  return {std::exchange(listener_, nullptr), std::move(connections)};
}

void KeyboardLinkServer::stop() {
  std::pair<std::shared_ptr<platform::TamselSocketListener>, std::vector<std::shared_ptr<ServerConnection>>> taken;
  {
    std::lock_guard guard(lock_);
    taken = takeAllLocked();
  }
  // The maps empty themselves through the close handlers.
  if (taken.first) taken.first->close();
  for (auto& connection : taken.second) connection->close();
}

void KeyboardLinkServer::sceneChanged(std::string_view state) {
  std::string listening;
  int keyboards;
  {
    std::lock_guard guard(lock_);
    if (!listener_) {
      listening = "none";
    } else if (auto end = listener_->endedWith()) {
      listening = "ended errno " + std::to_string(*end);
    } else {
      listening = "accepting";
    }
    keyboards = static_cast<int>(keyboards_.size());
  }
  log_("scene " + std::string(state) + " listener=" + listening + " keyboards=" + std::to_string(keyboards));
  if (state == "active") start("foreground");
}

void KeyboardLinkServer::accept(int fd) {
  int n;
  {
    std::lock_guard guard(lock_);
    n = ++accepted_;
  }
  const auto pid = platform::tamselPeerPID(fd);
  const std::string accepted = "accept #" + std::to_string(n) + " peer pid=" + (pid ? std::to_string(*pid) : std::string("?")) +
                               " euuid=" + peerExecutableText(fd);
  const auto check = platform::validateTeamPeer(fd, environment_.installation);
  if (check.status != platform::PeerCheckStatus::valid) {
    // A flood of strangers writes two lines a minute, not two lines each.
    if (const auto count = refusals_.countRefusal()) {
      log_(accepted);
      log_("#" + std::to_string(n) + " refused: " + check.detail + " (status " +
           std::to_string(static_cast<std::int32_t>(check.status)) + ")" +
           (*count > 1 ? "; " + std::to_string(*count - 1) + " more refused since the last line" : ""));
    }
    ::close(fd);
    return;
  }
  log_(accepted);

  const std::string prefix = "#" + std::to_string(n) + " ";
  std::weak_ptr<KeyboardLinkServer> weak = weak_from_this();
  // Created and entered under the lock: its handshake may complete, or the connection close, at
  // once on its reader thread, and those handlers must find it in `pending`.
  std::lock_guard guard(lock_);
  auto connection = ServerConnection::make(
      fd, std::string(serverName), build_, [log = log_, prefix](const std::string& line) { log(prefix + line); },
      capabilitiesFor,
      [weak, n](ServerConnection& link, const ServerConnection::Admission& admission) {
        if (auto server = weak.lock()) server->admitted(link, admission, n);
      },
      [weak, n](ServerConnection& link, const InputToTamsel& message) {
        if (auto server = weak.lock()) server->received(link, message, n);
      },
      [weak, n](ServerConnection& link) {
        if (auto server = weak.lock()) server->closed(link, n);
      },
      clock_);
  pending_.emplace(connection.get(), connection);
}

void KeyboardLinkServer::admitted(ServerConnection& connection, const ServerConnection::Admission& admission, int n) {
  const std::string number = "#" + std::to_string(n);
  const auto* welcomed = std::get_if<ServerConnection::Welcomed>(&admission);
  if (!welcomed) {
    log_(number + " not admitted: " + admissionText(admission));
    return;
  }
  const std::string who = welcomed->hello.name + " " + welcomed->hello.build.value_or("?");
  const std::string version = std::to_string(welcomed->version.rawValue);
  if (welcomed->version < ProtocolVersion::v3()) {
    log_(number + " " + who + " speaks v" + version + ": no keyboard messages");
    return;
  }
  std::string replayed;
  {
    std::lock_guard guard(lock_);
    auto entry = pending_.find(&connection);
    if (entry == pending_.end()) return;  // closed already
    keyboards_.insert(*entry);
    pending_.erase(entry);
    replayed = replayLocked(connection);
  }
  log_(number + " keyboard welcomed: " + who + " v" + version + "; replayed " + replayed);
}

std::string KeyboardLinkServer::replayLocked(ServerConnection& connection) {
  std::vector<std::string> parts;
  if (settings_) {
    connection.send({TamselToInput::KeyboardSettingsMessage{*settings_}});
    parts.emplace_back("settings");
  }
  if (route_) {
    connection.send({TamselToInput::SetPhase{route_->seq, route_->id, false, final_ ? "ended" : "dictating"}});
    parts.push_back("route=" + std::to_string(route_->seq) + (final_ ? " ended" : ""));
    if (!text_.empty() && !final_) {
      connection.send({TamselToInput::SetMarkedText{text_, frozen_, 0, route_->id}});
      parts.push_back("text=" + std::to_string(common::characterCount(text_)));
    }
    if (final_) {
      connection.send({TamselToInput::CommitText{final_->operation, route_->id, final_->text, false, 0}});
      parts.emplace_back("final");
    }
  }
  if (status_) {
    KeyboardStatus stamped = *status_;
    stamped.sentUptimeNs = environment_.linkNow();
    connection.send({TamselToInput::KeyboardStatusMessage{std::move(stamped)}});
    parts.push_back("status=" + std::string(name(status_->state)));
  }
  if (parts.empty()) return "nothing";
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : " ") + part;
  return joined;
}

void KeyboardLinkServer::broadcastLocked(const TamselToInput& message, const ServerConnection* except) {
  for (const auto& [identity, connection] : keyboards_) {
    if (identity != except) connection->send(message);
  }
}

void KeyboardLinkServer::startRoute(std::int64_t seq) {
  const platform::Uuid id = platform::Uuid::random();
  std::size_t keyboards;
  {
    std::lock_guard guard(lock_);
    route_ = Route{id, seq < 0 ? 0 : static_cast<std::uint64_t>(seq)};
    text_.clear();
    frozen_ = 0;
    final_.reset();
    updates_ = 0;
    broadcastLocked({TamselToInput::SetPhase{route_->seq, id, false, "dictating"}});
    keyboards = keyboards_.size();
  }
  log_("route " + std::to_string(seq) + " " + keyboardLinkShortID(id) + " start \u2192 " + std::to_string(keyboards) +
       " keyboard(s)");
}

void KeyboardLinkServer::update(std::string_view text, std::int64_t frozen) {
  std::lock_guard guard(lock_);
  if (!route_ || final_ || text == text_) return;
  text_ = std::string(text);
  frozen_ = frozen;
  ++updates_;
  broadcastLocked({TamselToInput::SetMarkedText{text_, frozen_, 0, route_->id}});
}

void KeyboardLinkServer::finish(std::string_view text) {
  std::uint64_t seq;
  int updates;
  std::size_t keyboards;
  {
    std::lock_guard guard(lock_);
    if (!route_) return;
    final_ = Final{platform::Uuid::random(), std::string(text)};
    text_ = std::string(text);
    broadcastLocked({TamselToInput::CommitText{final_->operation, route_->id, final_->text, false, 0}});
    seq = route_->seq;
    updates = updates_;
    keyboards = keyboards_.size();
  }
  log_("route " + std::to_string(seq) + " final chars=" + std::to_string(common::characterCount(text)) + " after " +
       std::to_string(updates) + " updates \u2192 " + std::to_string(keyboards) + " keyboard(s)");
}

void KeyboardLinkServer::publish(KeyboardStatus status) {
  std::lock_guard guard(lock_);
  status.sentUptimeNs = environment_.linkNow();
  status_ = status;
  broadcastLocked({TamselToInput::KeyboardStatusMessage{std::move(status)}});
}

void KeyboardLinkServer::mergeSettingsLocked(const KeyboardSettings& settings) {
  KeyboardSettings merged = settings;
  if (!merged.fullAccess && settings_) merged.fullAccess = settings_->fullAccess;
  settings_ = std::move(merged);
}

void KeyboardLinkServer::publish(const KeyboardSettings& settings) {
  std::lock_guard guard(lock_);
  mergeSettingsLocked(settings);
  broadcastLocked({TamselToInput::KeyboardSettingsMessage{*settings_}});
}

void KeyboardLinkServer::received(ServerConnection& connection, const InputToTamsel& message, int n) {
  const std::string number = "#" + std::to_string(n);
  std::visit(
      [&](const auto& input) {
        using Case = std::decay_t<decltype(input)>;
        if constexpr (std::is_same_v<Case, InputToTamsel::PhaseReply>) {
          log_(number + " route " + std::to_string(input.reqId) +
               " bound=" + (input.bound.empty() ? std::string("<none>") : input.bound));
        } else if constexpr (std::is_same_v<Case, InputToTamsel::TerminalReply>) {
          log_(number + " final " + keyboardLinkShortID(input.operationID) + " " + std::string(name(input.status)));
        } else if constexpr (std::is_same_v<Case, InputToTamsel::KeyboardCommandMessage>) {
          log_(number + " command " + std::string(name(input.command)) + " req=" + std::to_string(input.reqId));
          // Answered on the connection that asked, whether or not it is a keyboard; always answered.
          callbackQueue_.async([weak = weak_from_this(), link = connection.shared_from_this(), input] {
            bool handled = false;
            if (auto server = weak.lock()) {
              CommandHandler handler;
              {
                std::lock_guard guard(server->lock_);
                handler = server->onCommand_;
              }
              if (handler) handled = handler(input.command);
            }
            link->send({TamselToInput::KeyboardCommandReply{input.reqId, handled}});
          });
        } else if constexpr (std::is_same_v<Case, InputToTamsel::KeyboardSettingsMessage>) {
          const KeyboardSettings& settings = input.settings;
          log_(number + " settings preferMac=" + flag(settings.preferMac) + " theme=" + settings.theme +
               " fullAccess=" + (settings.fullAccess ? flag(*settings.fullAccess) : std::string("-")));
          {
            std::lock_guard guard(lock_);
            mergeSettingsLocked(settings);
            broadcastLocked({TamselToInput::KeyboardSettingsMessage{*settings_}}, &connection);
          }
          callbackQueue_.async([weak = weak_from_this(), settings] {
            auto server = weak.lock();
            if (!server) return;
            SettingsHandler handler;
            {
              std::lock_guard guard(server->lock_);
              handler = server->onSettings_;
            }
            if (handler) handler(settings);
          });
        } else {
          log_(number + " ignored " + ignoredName<Case>());
        }
      },
      message.value.variant());
}

void KeyboardLinkServer::closed(ServerConnection& connection, int n) {
  Connections::node_type pendingEntry;
  Connections::node_type keyboardEntry;
  {
    std::lock_guard guard(lock_);
    pendingEntry = pending_.extract(&connection);
    keyboardEntry = keyboards_.extract(&connection);
  }
  // The entries are released here, outside the lock: they may hold the last reference.
  const bool wasKeyboard = !keyboardEntry.empty();
  log_("#" + std::to_string(n) + " closed" + (wasKeyboard ? " (keyboard)" : ""));
}

}  // namespace tamsel::protocol
