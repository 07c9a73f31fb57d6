#pragma once
// The keyboard's end of the keyboard link (the application's end is KeyboardLinkServer). It keeps
// connecting to the application's keyboard socket, introduces itself with the input-link hello and,
// while the application offers the `keyboard` capability: mirrors the current dictation route and
// its text (acknowledging every phase and final text), keeps the latest keyboard status and reports
// it only while fresh, measures how long statuses take to arrive, passes settings both ways, sends
// dictation commands, and says whether the keyboard's dictate control can signal the application.
//
// A component for a host: neither program creates one. The listening program must be one of this
// installation (platform::validateTeamPeer) before the hello goes out. One mutex guards the state;
// messages are sent, log lines written and callbacks queued after it is released.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/serial_queue.h"
#include "platform/os/uuid.h"
#include "protocol/keyboard/keyboard_command.h"
#include "protocol/keyboard/keyboard_settings.h"
#include "protocol/keyboard/keyboard_status.h"
#include "protocol/links/input_link_client_connection.h"
#include "protocol/links/keyboard_link_environment.h"

namespace tamsel::protocol {

// The application's dictation route as the keyboard mirrors it.
struct KeyboardRoute {
  std::int64_t seq = 0;  // the application's setPhase request id, capped at the largest Int
  platform::Uuid id;
  bool live = false;  // the last phase was anything but "ended"
  std::string text;   // the live text, or the final text once committed
  bool operator==(const KeyboardRoute&) const = default;
};

// What the keyboard's dictate control does: signal the ready application, or bring it forward.
enum class KeyboardDictateAction { signal, openTamsel };

class KeyboardLinkClient : public std::enable_shared_from_this<KeyboardLinkClient> {
 public:
  using LogHandler = std::function<void(const std::string& line)>;
  using ChangeHandler = std::function<void()>;
  using SettingsHandler = std::function<void(const KeyboardSettings&)>;

  // Stores the values; nothing starts. Log lines reach `log` as "kbd#<instance> <line>". A status
  // older than `staleAfter` seconds is not reported; `retry` seconds pass after a failed attempt and
  // after a connection ended, timed on `clock` (as are the welcome timer and the connections' waits).
  // The callbacks run on `callbackQueue`.
  static std::shared_ptr<KeyboardLinkClient> make(std::int64_t instance, std::optional<std::string> path,
                                                  std::string build, double staleAfter, double retry, LogHandler log,
                                                  platform::SerialQueue callbackQueue, platform::Clock& clock,
                                                  KeyboardLinkEnvironment environment);
  KeyboardLinkClient(const KeyboardLinkClient&) = delete;
  KeyboardLinkClient& operator=(const KeyboardLinkClient&) = delete;

  // After the mirrored route or its text changed.
  void setOnTranscript(ChangeHandler handler);
  // After a status arrived, after a welcome made the link usable, and after a usable connection ended.
  void setOnStatus(ChangeHandler handler);
  // With settings that the application sent.
  void setOnSettings(SettingsHandler handler);

  // Starts the connect thread unless running. The thread holds the client until stop().
  void start();
  // Stops connecting and closes the current connection.
  void stop();
  // True when the command was handed to a usable connection.
  bool send(KeyboardCommand command);
  // Stores the keyboard's own settings (sent again after every usable welcome) and sends them when usable.
  void send(const KeyboardSettings& settings);

  bool active() const;
  // The mirrored route while active.
  std::optional<KeyboardRoute> route() const;
  // The last status while active and fresh.
  std::optional<KeyboardStatus> status() const;
  // `signal` while a fresh status has both `session` and `armed`.
  KeyboardDictateAction dictateAction() const;
  // The route while active when the keyboard reveals it already (`revealing` is its seq), or when it
  // is live and newer than `gatedThrough`: a revealed route stays revealable after it ended, a newer
  // one becomes revealable only while live.
  std::optional<KeyboardRoute> revealable(std::int64_t gatedThrough, std::optional<std::int64_t> revealing) const;

 private:
  using Connection = InputLinkClientConnection;

  KeyboardLinkClient(std::int64_t instance, std::optional<std::string> path, std::string build, double staleAfter,
                     double retry, LogHandler log, platform::SerialQueue callbackQueue, platform::Clock& clock,
                     KeyboardLinkEnvironment environment);
  void log(const std::string& line) const;
  void connectLoop(std::uint64_t generation);
  // Runs one connected, checked descriptor until its connection has closed.
  void runConnection(int fd, std::uint64_t generation);
  void welcomed(Connection& connection, const Welcome& welcome, std::uint64_t startedAt);
  void received(Connection& connection, const TamselToInput& message);
  // Under the mutex: stores a status; the log line it yields, if any.
  std::optional<std::string> statusReceiptLocked(const KeyboardStatus& status, std::uint64_t receivedAt);
  std::optional<KeyboardStatus> freshStatusLocked() const;
  bool currentLocked(const Connection& connection) const { return connection_.get() == &connection; }
  // Queues a call of onStatus or onTranscript (whichever is set when it runs).
  void queueChange(ChangeHandler KeyboardLinkClient::*handler) const;

  const std::int64_t instance_;
  const std::optional<std::string> path_;
  const std::string build_;
  const double staleAfter_;
  const double retry_;
  const LogHandler logSink_;
  const platform::SerialQueue callbackQueue_;
  platform::Clock& clock_;
  const KeyboardLinkEnvironment environment_;

  mutable std::mutex mutex_;
  std::condition_variable_any cond_;
  ChangeHandler onTranscript_;
  ChangeHandler onStatus_;
  SettingsHandler onSettings_;
  bool running_ = false;
  std::uint64_t generation_ = 0;
  std::shared_ptr<Connection> connection_;
  bool activeFlag_ = false;
  std::optional<KeyboardRoute> currentRoute_;
  std::optional<KeyboardStatus> lastStatus_;
  std::optional<std::chrono::system_clock::time_point> statusAt_;
  std::optional<KeyboardSettings> ownSettings_;
  std::uint64_t reqId_ = 0;
  std::int64_t dropped_ = 0;
  std::vector<std::uint64_t> latencies_;                                 // microseconds
  std::optional<std::chrono::system_clock::time_point> lastLatencyLog_;  // none: the distant past
};

}  // namespace tamsel::protocol
