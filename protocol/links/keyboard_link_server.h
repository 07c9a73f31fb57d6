#pragma once
// The application's end of the keyboard link: on-screen keyboard processes of the app group follow
// and drive the application's dictation over the input-method socket protocol. The server listens
// at the path its host supplies, serves every keyboard with an InputLinkServerConnection that
// offers the `keyboard` capability from protocol version 3 on, broadcasts the dictation's route,
// live and final text, the keyboard status and the shared settings, replays all of it to each
// keyboard when its handshake completes, and hands the keyboards' commands and settings to the host.
//
// A component for a host: neither program creates one. Peers must be programs of this installation
// (platform::validateTeamPeer). Lock order: the server's lock, then a connection's, then its
// channel's (sending under the server's lock keeps every keyboard's messages in the order the
// operations ran; sending only queues). Host callbacks and the log sink run without the server's
// lock, except a connection's own encoding-failure line, which may be written inside a send.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/serial_queue.h"
#include "platform/os/pre_trust_guard.h"
#include "platform/os/unix_socket.h"
#include "platform/os/uuid.h"
#include "protocol/keyboard/keyboard_command.h"
#include "protocol/keyboard/keyboard_settings.h"
#include "protocol/keyboard/keyboard_status.h"
#include "protocol/links/input_link_server_connection.h"
#include "protocol/links/keyboard_link_environment.h"

namespace tamsel::protocol {

class KeyboardLinkServer : public std::enable_shared_from_this<KeyboardLinkServer> {
 public:
  using PathProvider = std::function<std::optional<std::string>()>;  // none: no app-group container
  using LogHandler = std::function<void(const std::string& line)>;
  using CommandHandler = std::function<bool(KeyboardCommand)>;  // true: the host took the command
  using SettingsHandler = std::function<void(const KeyboardSettings&)>;

  // Stores the values; nothing starts. `path` is asked afresh at every start; `build` goes out as
  // the welcome's serverBuild; `log` may be called from any thread; the host callbacks and the
  // command replies run on `callbackQueue`; the connections' waits are timed on `clock`.
  static std::shared_ptr<KeyboardLinkServer> make(PathProvider path, std::string build, LogHandler log,
                                                  platform::SerialQueue callbackQueue, platform::Clock& clock,
                                                  KeyboardLinkEnvironment environment);
  // Closes the listener and every connection, as stop() does.
  ~KeyboardLinkServer();
  KeyboardLinkServer(const KeyboardLinkServer&) = delete;
  KeyboardLinkServer& operator=(const KeyboardLinkServer&) = delete;

  // Runs for every command a keyboard sends; its result is the reply's handled flag (false without one).
  void setOnCommand(CommandHandler handler);
  // Runs with the settings exactly as a keyboard sent them.
  void setOnSettings(SettingsHandler handler);

  // Listens unless a listener still accepts; an ended listener is replaced. `reason` is for the log.
  void start(std::string_view reason);
  // Closes the listener and every connection. Route, text, status and settings stay for the next start.
  void stop();
  // Logs the host's new scene activation state; "active" listens again (reason "foreground").
  void sceneChanged(std::string_view state);
  // Keyboards admitted at protocol version 3 or later.
  int keyboardCount() const;

  // Begins a new route under a fresh identifier; a negative seq is sent as 0.
  void startRoute(std::int64_t seq);
  // New live text of the current route; the same text again (whatever `frozen`) sends nothing.
  void update(std::string_view text, std::int64_t frozen);
  // Commits the route's final text under a fresh operation identifier.
  void finish(std::string_view text);
  // Stamps the status with the link clock, stores and broadcasts it.
  void publish(KeyboardStatus status);
  // Merges the settings into the stored ones (an absent fullAccess keeps the stored one), stores
  // and broadcasts the result.
  void publish(const KeyboardSettings& settings);

 private:
  struct Route {
    platform::Uuid id;
    std::uint64_t seq = 0;
  };
  struct Final {
    platform::Uuid operation;
    std::string text;
  };
  using Connections = std::map<const InputLinkServerConnection*, std::shared_ptr<InputLinkServerConnection>>;

  KeyboardLinkServer(PathProvider path, std::string build, LogHandler log, platform::SerialQueue callbackQueue,
                     platform::Clock& clock, KeyboardLinkEnvironment environment);
  void accept(int fd);
  void admitted(InputLinkServerConnection& connection, const InputLinkServerConnection::Admission& admission, int n);
  void received(InputLinkServerConnection& connection, const InputToTamsel& message, int n);
  void closed(InputLinkServerConnection& connection, int n);
  // Under the lock: the replay of the whole state to a keyboard just admitted; the log's parts.
  std::string replayLocked(InputLinkServerConnection& connection);
  void mergeSettingsLocked(const KeyboardSettings& settings);
  void broadcastLocked(const TamselToInput& message, const InputLinkServerConnection* except = nullptr);
  // Takes the listener and the connections out, for closing after the lock.
  std::pair<std::shared_ptr<platform::TamselSocketListener>, std::vector<std::shared_ptr<InputLinkServerConnection>>>
  takeAllLocked();

  const PathProvider path_;
  const std::string build_;
  const LogHandler log_;
  const platform::SerialQueue callbackQueue_;
  platform::Clock& clock_;
  const KeyboardLinkEnvironment environment_;
  platform::PreTrustGuard refusals_;  // peers closed at accept: their log lines, at most one pair a minute

  mutable std::mutex lock_;
  CommandHandler onCommand_;
  SettingsHandler onSettings_;
  std::shared_ptr<platform::TamselSocketListener> listener_;
  int accepted_ = 0;
  Connections keyboards_;
  Connections pending_;
  std::optional<Route> route_;
  std::string text_;
  std::int64_t frozen_ = 0;
  std::optional<Final> final_;
  std::optional<KeyboardStatus> status_;
  std::optional<KeyboardSettings> settings_;
  int updates_ = 0;
};

}  // namespace tamsel::protocol
