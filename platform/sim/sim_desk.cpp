#include "platform/sim/sim_desk.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/os/json.h"
#include "platform/os/unix_socket.h"
#include "platform/sim/desk_json.h"
#include "platform/sim/desk_text.h"
#include "platform/sim/json_line_channel.h"
#include "platform/sim/reply_waiters.h"

extern char** environ;

namespace tamsel::platform::sim {

using nlohmann::json;

namespace {

struct Connection {
  Connection(std::int64_t id, std::shared_ptr<JsonLineChannel> channel, std::int32_t pid, Clock& clock)
      : id(id), channel(std::move(channel)), pid(pid), calls(clock) {}
  const std::int64_t id;
  const std::shared_ptr<JsonLineChannel> channel;
  const std::int32_t pid;
  ReplyWaiters calls;  // answers to the broker's calls
  std::mutex lock;
  bool subscribed = false;
  bool application = false;
  std::vector<std::int64_t> taps;
  std::vector<std::pair<std::string, std::shared_ptr<InputMethodHost>>> sources;
};

// Sends a call to the connection's process and waits for its reply. None when the time-out passed
// (`timedOut`) or the connection ended.
std::optional<json> callPeer(Connection& connection, std::string_view method, json fields, Clock::Duration timeout,
                             bool& timedOut) {
  auto id = connection.calls.open();
  fields["call"] = id;
  fields["method"] = method;
  if (!connection.channel->send(fields)) {
    connection.calls.abandon(id);
    timedOut = false;
    return std::nullopt;
  }
  auto reply = connection.calls.wait(id, timeout);
  timedOut = !reply && connection.channel->isOpen();
  return reply;
}

void notifyPeer(Connection& connection, std::string_view method, json fields) {
  fields["call"] = 0;
  fields["method"] = method;
  connection.channel->send(fields);
}

// The input method behind a source, in the process that serves it.
class RemoteInputMethod final : public InputMethodHost {
 public:
  RemoteInputMethod(std::weak_ptr<Connection> connection, Clock::Duration timeout)
      : connection_(std::move(connection)), timeout_(timeout) {}
  void activateServer(std::int64_t c, std::int64_t f) override { notify("imk.activateServer", c, f); }
  void deactivateServer(std::int64_t c, std::int64_t f) override { notify("imk.deactivateServer", c, f); }
  void commitComposition(std::int64_t c, std::int64_t f) override { notify("imk.commitComposition", c, f); }
  void inputControllerWillClose(std::int64_t c, std::int64_t f) override { notify("imk.inputControllerWillClose", c, f); }
  std::optional<bool> handle(std::int64_t controller, std::int64_t field, const KeyEvent& event) override {
    auto connection = connection_.lock();
    if (!connection) return false;
    bool timedOut = false;
    auto reply = callPeer(*connection, "imk.handle", {{"controller", controller}, {"field", field}, {"event", toJSON(event)}},
                          timeout_, timedOut);
    if (!reply) return timedOut ? std::nullopt : std::optional<bool>(false);
    return reply->value("handled", false);
  }

 private:
  void notify(std::string_view method, std::int64_t controller, std::int64_t field) {
    if (auto connection = connection_.lock()) notifyPeer(*connection, method, {{"controller", controller}, {"field", field}});
  }
  std::weak_ptr<Connection> connection_;
  Clock::Duration timeout_;
};

json ok(json fields = json::object()) {
  fields["ok"] = true;
  return fields;
}

json refused(const std::string& reason) { return {{"ok", false}, {"error", reason}}; }

}  // namespace

struct SimDesk::Impl : std::enable_shared_from_this<Impl> {
  Impl(SimDeskOptions options, Clock& clock) : options(std::move(options)), clock(clock), world(clock) {}

  SimDeskOptions options;
  Clock& clock;
  DeskWorld world;
  std::shared_ptr<TamselSocketListener> listener;
  std::uint64_t worldListener = 0;

  mutable std::mutex connectionsLock;
  std::map<std::int64_t, std::shared_ptr<Connection>> connections;
  std::int64_t nextConnection = 1;

  std::mutex workLock;
  std::condition_variable workChanged;
  std::deque<std::function<void()>> work;
  bool stopping = false;
  std::thread worker;

  int inotifyFd = -1;
  int stopFd = -1;
  std::thread watcher;

  struct Child {
    pid_t pid = 0;
    std::string sourceID;
    std::string executable;
    std::thread reaper;
    bool exited = false;
  };
  std::mutex childrenLock;
  std::condition_variable childExited;
  std::vector<std::unique_ptr<Child>> children;
  std::map<std::int32_t, double> launchUptimes;

  void log(std::string_view line) const {
    if (options.log) options.log(line);
  }

  // --- Connections ----------------------------------------------------------------------------------
  void accept(int fd) {
    auto uid = tamselPeerUID(fd);
    if (!uid || *uid != geteuid()) {
      log("refused a peer of uid " + (uid ? std::to_string(*uid) : std::string("?")) + ": not this user");
      ::close(fd);
      return;
    }
    tamselConfigureSocket(fd);
    auto pid = tamselPeerPID(fd).value_or(0);
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard lock(connectionsLock);
      connection = std::make_shared<Connection>(nextConnection++, JsonLineChannel::make(fd), pid, clock);
      connections[connection->id] = connection;
    }
    std::weak_ptr<Impl> weakSelf = weak_from_this();
    std::weak_ptr<Connection> weakConnection = connection;
    connection->channel->start(
        [weakSelf, weakConnection](std::string_view line) {
          auto self = weakSelf.lock();
          auto connection = weakConnection.lock();
          if (!self || !connection) return std::string("broker stopping");
          return self->onLine(connection, line);
        },
        [weakSelf, weakConnection](const std::string& reason) {
          auto self = weakSelf.lock();
          auto connection = weakConnection.lock();
          if (self && connection) self->end(connection, reason);
        });
  }

  std::string onLine(const std::shared_ptr<Connection>& connection, std::string_view line) {
    auto parsed = parseJSON(line);
    if (!parsed) return "malformed line: " + parsed.error().description();
    if (!parsed->is_object()) return "malformed line: not an object";
    json& message = *parsed;
    if (message.contains("reply")) {
      if (!message["reply"].is_number_integer()) return "malformed line: reply without an integer id";
      auto reply = message["reply"].get<std::int64_t>();
      connection->calls.answer(reply, std::move(message));
      return {};
    }
    if (!message.contains("id") || !message["id"].is_number_integer() || !message.contains("op") || !message["op"].is_string()) {
      return "malformed line: a request needs an integer \"id\" and a string \"op\"";
    }
    auto id = message["id"].get<std::int64_t>();
    json answer;
    try {
      auto deferred = dispatch(connection, message["op"].get<std::string>(), message, id);
      if (!deferred) return {};
      answer = std::move(*deferred);
    } catch (const DeskCodingError& error) {
      answer = refused(std::string("bad request: ") + error.what());
    }
    answer["id"] = id;
    connection->channel->send(answer);
    return {};
  }

  void end(const std::shared_ptr<Connection>& connection, const std::string& reason) {
    {
      std::lock_guard lock(connectionsLock);
      connections.erase(connection->id);
    }
    connection->calls.closeAll();
    std::vector<std::int64_t> taps;
    std::vector<std::pair<std::string, std::shared_ptr<InputMethodHost>>> sources;
    bool application;
    {
      std::lock_guard lock(connection->lock);
      taps = connection->taps;
      sources = connection->sources;
      application = connection->application;
    }
    for (auto tap : taps) world.removeTap(tap);
    for (const auto& [sourceID, host] : sources) {
      world.detachInputMethod(sourceID, host.get());
      broadcast({{"event", "inputMethodStopped"}, {"sourceID", sourceID}, {"pid", connection->pid}});
    }
    if (application && !otherApplicationConnection(connection->pid)) world.terminateApplication(connection->pid);
    if (reason != "peer closed the connection" && reason != "closed") {
      log("connection " + std::to_string(connection->id) + " (pid " + std::to_string(connection->pid) + ") ended: " + reason);
    }
  }

  bool otherApplicationConnection(std::int32_t pid) const {
    std::lock_guard lock(connectionsLock);
    for (const auto& [id, other] : connections) {
      std::lock_guard otherLock(other->lock);
      if (other->pid == pid && other->application) return true;
    }
    return false;
  }

  std::vector<std::shared_ptr<Connection>> subscribers() const {
    std::vector<std::shared_ptr<Connection>> result;
    std::lock_guard lock(connectionsLock);
    for (const auto& [id, connection] : connections) {
      std::lock_guard connectionLock(connection->lock);
      if (connection->subscribed) result.push_back(connection);
    }
    return result;
  }

  void broadcast(const json& event) const {
    for (const auto& connection : subscribers()) connection->channel->send(event);
  }

  // --- The key-path worker ------------------------------------------------------------------------------
  void queueKeyWork(std::function<void()> job) {
    std::lock_guard lock(workLock);
    work.push_back(std::move(job));
    workChanged.notify_one();
  }

  void workLoop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(workLock);
        workChanged.wait(lock, [&] { return stopping || !work.empty(); });
        if (stopping) return;
        job = std::move(work.front());
        work.pop_front();
      }
      job();
    }
  }

  // Runs `produce` on the worker and answers the request with its result.
  void answerFromWorker(const std::shared_ptr<Connection>& connection, std::int64_t id, std::function<json()> produce) {
    std::weak_ptr<Connection> weak = connection;
    queueKeyWork([weak, id, produce = std::move(produce)] {
      json answer = produce();
      answer["id"] = id;
      if (auto connection = weak.lock()) connection->channel->send(answer);
    });
  }

  // --- Input methods the broker starts --------------------------------------------------------------------
  std::expected<pid_t, SimDeskError> startInputMethod(const InputSourceRecord& source) {
    std::lock_guard lock(childrenLock);
    for (const auto& child : children) {
      if (!child->exited && child->executable == source.executable) return child->pid;
    }
    std::vector<std::string> environment{"TAMSEL_SIMDESK=" + options.socketPath.string(),
                                         "TAMSEL_SIMDESK_SOURCE=" + source.sourceID};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      if (!text.starts_with("TAMSEL_SIMDESK=") && !text.starts_with("TAMSEL_SIMDESK_SOURCE=")) environment.emplace_back(text);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string executable = source.executable;
    char* argv[] = {executable.data(), nullptr};
    pid_t pid = 0;
    int status = posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, envp.data());
    if (status != 0) {
      return std::unexpected(SimDeskError{"start " + executable + ": " + std::strerror(status)});
    }
    launchUptimes[pid] = world.uptime();
    auto child = std::make_unique<Child>();
    child->pid = pid;
    child->sourceID = source.sourceID;
    child->executable = source.executable;
    Child* raw = child.get();
    child->reaper = std::thread([this, raw] {
      int waitStatus = 0;
      while (waitpid(raw->pid, &waitStatus, 0) < 0 && errno == EINTR) {
      }
      {
        std::lock_guard lock(childrenLock);
        raw->exited = true;
        childExited.notify_all();
      }
      std::string how = WIFSIGNALED(waitStatus) ? "signal " + std::to_string(WTERMSIG(waitStatus))
                                                 : "status " + std::to_string(WEXITSTATUS(waitStatus));
      log("input method " + raw->sourceID + " (pid " + std::to_string(raw->pid) + ") exited with " + how);
      broadcast({{"event", "inputMethodExited"}, {"sourceID", raw->sourceID}, {"pid", raw->pid}});
    });
    children.push_back(std::move(child));
    log("started input method " + source.sourceID + " (pid " + std::to_string(pid) + "): " + source.executable);
    broadcast({{"event", "inputMethodStarted"}, {"sourceID", source.sourceID}, {"pid", pid}});
    return pid;
  }

  bool isRunningChild(std::int32_t pid) {
    std::lock_guard lock(childrenLock);
    return std::any_of(children.begin(), children.end(), [pid](const auto& c) { return c->pid == pid && !c->exited; });
  }

  void onWorldEvent(const DeskEvent& event) {
    if (event.name == DeskEvents::selectedInputSourceChanged) {
      auto selected = world.selectedInputSource();
      if (selected && selected->sourceID == event.sourceID && !selected->isKeyboardLayout() &&
          !world.hasInputMethod(selected->sourceID)) {
        if (auto started = startInputMethod(*selected); !started) log(started.error().description());
      }
    }
    broadcast(toJSON(event));
  }

  // --- The registry folder ------------------------------------------------------------------------------------
  void readDescriptor(const std::filesystem::path& path) {
    auto name = path.filename().string();
    if (!name.ends_with(".json") || name.starts_with(".")) return;
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) {
      world.unregisterInputSource(name.substr(0, name.size() - 5));
      return;
    }
    auto record = readInputMethodDescriptor(path);
    if (!record) {
      log("input-method descriptor skipped: " + record.error().description());
      return;
    }
    world.registerInputSource(*record);
  }

  void rescan() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(options.registryFolder, error)) readDescriptor(entry.path());
  }

  void watchLoop() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      ssize_t got = ::read(inotifyFd, buffer, sizeof buffer);
      if (got <= 0) continue;
      for (ssize_t offset = 0; offset < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if (event->len > 0) readDescriptor(options.registryFolder / event->name);
        if (event->mask & IN_Q_OVERFLOW) rescan();
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  // --- Requests --------------------------------------------------------------------------------------------------
  // The answer, or none when the key-path worker answers later.
  std::optional<json> dispatch(const std::shared_ptr<Connection>& connection, const std::string& op, const json& m,
                               std::int64_t id);
  json accessibility(Connection& connection, const std::string& op, const json& m);
  json inputSources(Connection& connection, const std::string& op, const json& m);
  json client(const std::string& op, const json& m);
};

std::optional<json> SimDesk::Impl::dispatch(const std::shared_ptr<Connection>& connection, const std::string& op,
                                            const json& m, std::int64_t id) {
  Connection& c = *connection;
  if (op.starts_with("ax.")) return accessibility(c, op, m);
  if (op.starts_with("tis.")) return inputSources(c, op, m);
  if (op.starts_with("client.")) return client(op, m);
  if (op == "hello") {
    auto role = readString(m, "role", "driver");
    if (role == "application") {
      double launched;
      {
        std::lock_guard lock(childrenLock);
        auto found = launchUptimes.find(c.pid);
        launched = found != launchUptimes.end() ? found->second : world.uptime();
      }
      world.addConnectedApplication(c.pid, readString(m, "bundleID"), readString(m, "name", ""), launched);
      std::lock_guard lock(c.lock);
      c.application = true;
    } else if (role != "driver") {
      return refused("unknown role \"" + role + "\"");
    }
    return ok({{"pid", c.pid}, {"uptime", world.uptime()}, {"loginUptime", world.loginUptime()}});
  }
  if (op == "status") {
    std::size_t subscribed = subscribers().size();
    std::lock_guard lock(connectionsLock);
    return ok({{"connections", connections.size()}, {"subscribers", subscribed}});
  }
  if (op == "sync") {
    answerFromWorker(connection, id, [] { return ok(); });
    return std::nullopt;
  }
  if (op == "subscribe") {
    std::lock_guard lock(c.lock);
    c.subscribed = true;
    return ok();
  }
  if (op == "applications") {
    json list = json::array();
    for (const auto& application : world.applications()) list.push_back(toJSON(application));
    json answer = {{"applications", list}};
    if (auto frontmost = world.frontmostPid()) answer["frontmost"] = *frontmost;
    return ok(answer);
  }
  if (op == "launch") return ok({{"pid", world.launchApplication(readString(m, "bundleID"), readString(m, "name", ""))}});
  if (op == "terminate") {
    auto pid = static_cast<std::int32_t>(readInt(m, "pid"));
    if (isRunningChild(pid)) {
      ::kill(pid, SIGKILL);
      return ok({{"killed", true}});
    }
    auto application = world.application(pid);
    if (!application || application->connected) return refused("not a simulated application nor a started input method");
    return ok({{"terminated", world.terminateApplication(pid)}});
  }
  if (op == "activate") return ok({{"activated", world.activate(static_cast<std::int32_t>(readInt(m, "pid")))}});
  if (op == "addWindow") {
    auto number = world.addWindow(static_cast<std::int32_t>(readInt(m, "pid")), readString(m, "title", ""),
                                  m.contains("frame") ? rectFromJSON(readObject(m, "frame")) : Rect{0, 0, 800, 600});
    if (!number) return refused("no such application");
    return ok({{"window", *number}});
  }
  if (op == "addField") {
    FieldSpec spec;
    spec.role = readString(m, "role", spec.role);
    spec.secure = readBool(m, "secure", false);
    spec.valueSettable = readBool(m, "settable", true);
    spec.value = readText(m, "value");
    spec.placeholder = readText(m, "placeholder");
    if (m.contains("frame")) spec.frame = rectFromJSON(readObject(m, "frame"));
    if (m.contains("selection")) spec.selection = rangeFromJSON(readObject(m, "selection"));
    auto field = world.addField(readInt(m, "window"), spec);
    if (!field) return refused("no such window");
    return ok({{"field", *field}});
  }
  if (op == "focus") {
    if (!world.focusField(readInt(m, "field"))) return refused("no such field");
    return ok();
  }
  if (op == "click") {
    world.click({readDouble(m, "x", 0), readDouble(m, "y", 0)}, static_cast<int>(readInt(m, "button", 0)));
    return ok();
  }
  if (op == "field") {
    auto field = world.field(readInt(m, "field"));
    if (!field) return refused("no such field");
    return ok({{"field", toJSON(*field)}});
  }
  if (op == "windows") {
    json list = json::array();
    for (const auto& window : world.windows()) list.push_back(toJSON(window));
    return ok({{"windows", list}});
  }
  if (op == "screens") {
    json list = json::array();
    for (const auto& screen : world.screens()) list.push_back(toJSON(screen));
    json visible = json::array();
    for (const auto& frame : world.visibleFrames()) visible.push_back(toJSON(frame));
    return ok({{"screens", list}, {"visible", visible}});
  }
  if (op == "mouse") return ok({{"location", toJSON(world.mouseLocation())}});
  if (op == "trust") {
    world.setTrusted(static_cast<std::int32_t>(readInt(m, "pid")), readBool(m, "trusted", true));
    return ok();
  }
  if (op == "secureInput") {
    world.setSecureEventInput(readBool(m, "on", false));
    return ok();
  }
  if (op == "type") {
    auto text = readString(m, "text");
    if (!utf16FromUTF8(text)) return refused("text is not UTF-8");
    answerFromWorker(connection, id, [this, text] {
      json list = json::array();
      for (const auto& delivery : world.typeText(text)) list.push_back(toJSON(delivery));
      return ok({{"deliveries", list}});
    });
    return std::nullopt;
  }
  if (op == "key" || op == "tap.post") {
    auto event = keyEventFromJSON(readObject(m, "event"));
    if (op == "tap.post" && event.sourcePid == 0) event.sourcePid = c.pid;
    answerFromWorker(connection, id, [this, event] { return ok({{"delivery", toJSON(world.injectKey(event))}}); });
    return std::nullopt;
  }
  if (op == "tap.create") {
    std::weak_ptr<Connection> weak = connection;
    auto timeout = options.tapTimeout;
    auto tap = std::make_shared<std::int64_t>(0);
    auto created = world.createTap(c.pid, readUnsigned(m, "mask", 0), [weak, timeout, tap](const KeyEvent& event) -> std::optional<bool> {
      auto connection = weak.lock();
      if (!connection) return false;
      json fields = {{"tap", *tap}, {"event", toJSON(event)}};
      if (event.type == KeyEventType::tapDisabledByTimeout || event.type == KeyEventType::tapDisabledByUserInput) {
        notifyPeer(*connection, "tap.event", fields);
        return false;
      }
      bool timedOut = false;
      auto reply = callPeer(*connection, "tap.event", fields, timeout, timedOut);
      if (!reply) return timedOut ? std::nullopt : std::optional<bool>(false);
      return reply->value("swallow", false);
    });
    if (!created) return refused("not trusted for accessibility");
    *tap = *created;
    std::lock_guard lock(c.lock);
    c.taps.push_back(*created);
    return ok({{"tap", *created}});
  }
  if (op == "tap.enable" || op == "tap.enabled" || op == "tap.remove") {
    auto tap = readInt(m, "tap");
    {
      std::lock_guard lock(c.lock);
      if (std::find(c.taps.begin(), c.taps.end(), tap) == c.taps.end()) return refused("not a tap of this connection");
      if (op == "tap.remove") std::erase(c.taps, tap);
    }
    if (op == "tap.enable") world.setTapEnabled(tap, readBool(m, "enabled", true));
    if (op == "tap.remove") world.removeTap(tap);
    return ok({{"enabled", world.isTapEnabled(tap)}});
  }
  if (op == "imk.serve") {
    auto sourceID = readString(m, "sourceID");
    auto sources = world.inputSources();
    if (std::none_of(sources.begin(), sources.end(), [&](const auto& s) { return s.sourceID == sourceID && !s.isKeyboardLayout(); })) {
      return refused("no input method is registered as \"" + sourceID + "\"");
    }
    auto host = std::make_shared<RemoteInputMethod>(connection, options.inputMethodTimeout);
    {
      std::lock_guard lock(c.lock);
      c.sources.emplace_back(sourceID, host);
    }
    world.attachInputMethod(sourceID, host);
    broadcast({{"event", "inputMethodServing"}, {"sourceID", sourceID}, {"pid", c.pid}});
    return ok();
  }
  if (op == "imk.stop") {
    auto sourceID = readString(m, "sourceID");
    std::shared_ptr<InputMethodHost> host;
    {
      std::lock_guard lock(c.lock);
      for (auto it = c.sources.begin(); it != c.sources.end(); ++it) {
        if (it->first == sourceID) {
          host = it->second;
          c.sources.erase(it);
          break;
        }
      }
    }
    if (host) {
      world.detachInputMethod(sourceID, host.get());
      broadcast({{"event", "inputMethodStopped"}, {"sourceID", sourceID}, {"pid", c.pid}});
    }
    return ok({{"stopped", host != nullptr}});
  }
  return refused("unknown op \"" + op + "\"");
}

json SimDesk::Impl::accessibility(Connection& c, const std::string& op, const json& m) {
  if (op == "ax.trusted") return ok({{"trusted", world.isTrusted(c.pid)}});
  if (op == "ax.secureInput") return ok({{"on", world.isSecureEventInputEnabled()}});
  if (!world.isTrusted(c.pid)) return ok({{"axError", code(AXError::apiDisabled)}});
  auto element = elementFromJSON(readObject(m, "element"));
  auto valueAnswer = [](const std::expected<AXValue, AXError>& value) {
    if (!value) return ok({{"axError", code(value.error())}});
    return ok({{"axError", 0}, {"value", toJSON(*value)}});
  };
  if (op == "ax.copy") return valueAnswer(world.copyAttribute(element, readString(m, "attribute")));
  if (op == "ax.param") {
    return valueAnswer(world.copyParameterizedAttribute(element, readString(m, "attribute"),
                                                        axValueFromJSON(readObject(m, "parameter"))));
  }
  if (op == "ax.set") {
    return ok({{"axError", code(world.setAttribute(element, readString(m, "attribute"), axValueFromJSON(readObject(m, "value"))))}});
  }
  if (op == "ax.settable") {
    auto settable = world.isAttributeSettable(element, readString(m, "attribute"));
    if (!settable) return ok({{"axError", code(settable.error())}});
    return ok({{"axError", 0}, {"settable", *settable}});
  }
  if (op == "ax.action") return ok({{"axError", code(world.performAction(element, readString(m, "action")))}});
  return refused("unknown op \"" + op + "\"");
}

json SimDesk::Impl::inputSources(Connection&, const std::string& op, const json& m) {
  if (op == "tis.list") {
    json list = json::array();
    for (const auto& source : world.inputSources()) list.push_back(toJSON(source));
    return ok({{"sources", list}});
  }
  if (op == "tis.login") return ok({{"loginUptime", world.loginUptime()}});
  if (op == "tis.open") {
    auto executable = readString(m, "executable");
    for (const auto& source : world.inputSources()) {
      if (source.executable != executable) continue;
      auto started = startInputMethod(source);
      if (!started) return refused(started.error().description());
      return ok({{"pid", *started}});
    }
    return refused("no registered input method runs " + executable);
  }
  auto sourceID = readString(m, "sourceID");
  if (!isValidSourceID(sourceID)) return ok({{"status", -50}, {"reason", "invalid source id"}});
  if (op == "tis.register") {
    auto record = readInputMethodDescriptor(descriptorPath(options.registryFolder, sourceID));
    if (!record) return ok({{"status", -50}, {"reason", record.error().description()}});
    world.registerInputSource(*record);
    return ok({{"status", 0}});
  }
  std::int32_t status;
  if (op == "tis.enable") status = world.enableInputSource(sourceID);
  else if (op == "tis.disable") status = world.disableInputSource(sourceID);
  else if (op == "tis.select") status = world.selectInputSource(sourceID);
  else return refused("unknown op \"" + op + "\"");
  if (status == 0 && op != "tis.select") {
    // The enabled state outlives the broker, as the system's list of enabled sources does.
    for (const auto& source : world.inputSources()) {
      if (source.sourceID != sourceID || source.isKeyboardLayout()) continue;
      if (auto written = writeInputMethodDescriptor(options.registryFolder, source); !written) {
        log("input-method descriptor not updated: " + written.error().description());
      }
    }
  }
  return ok({{"status", status}});
}

json SimDesk::Impl::client(const std::string& op, const json& m) {
  auto field = readInt(m, "field");
  auto missing = refused("no such field");
  if (op == "client.selectedRange" || op == "client.markedRange") {
    auto range = op == "client.selectedRange" ? world.selectedRange(field) : world.markedRange(field);
    return range ? ok({{"range", toJSON(*range)}}) : missing;
  }
  if (op == "client.setMarkedText") {
    bool done = world.setMarkedText(field, readText(m, "text"), rangeFromJSON(readObject(m, "selectionRange")),
                                    rangeFromJSON(readObject(m, "replacementRange")));
    return done ? ok() : missing;
  }
  if (op == "client.insertText") {
    return world.insertText(field, readText(m, "text"), rangeFromJSON(readObject(m, "replacementRange"))) ? ok() : missing;
  }
  if (op == "client.firstRect") {
    TextRange actual;
    auto rect = world.firstRect(field, rangeFromJSON(readObject(m, "range")), &actual);
    return rect ? ok({{"rect", toJSON(*rect)}, {"actualRange", toJSON(actual)}}) : ok({{"rect", nullptr}});
  }
  if (op == "client.attributes") {
    Rect line;
    auto attributes = world.attributes(field, readInt(m, "index"), &line);
    return attributes ? ok({{"attributes", toJSON(*attributes)}, {"lineHeightRectangle", toJSON(line)}}) : ok({{"attributes", nullptr}});
  }
  if (op == "client.characterIndex") {
    return ok({{"index", world.characterIndex(field, pointFromJSON(readObject(m, "point")))}});
  }
  if (op == "client.substring") {
    TextRange actual;
    auto text = world.substring(field, rangeFromJSON(readObject(m, "range")), &actual);
    return text ? ok({{"text", textJSON(*text)}, {"actualRange", toJSON(actual)}}) : ok({{"text", nullptr}});
  }
  if (op == "client.length") {
    auto length = world.length(field);
    return length ? ok({{"length", *length}}) : missing;
  }
  if (op == "client.bundleID") {
    auto bundleID = world.bundleIdentifier(field);
    return bundleID ? ok({{"bundleID", *bundleID}}) : missing;
  }
  return refused("unknown op \"" + op + "\"");
}

std::expected<std::unique_ptr<SimDesk>, SimDeskError> SimDesk::start(SimDeskOptions options, Clock& clock) {
  auto impl = std::make_shared<Impl>(std::move(options), clock);
  std::weak_ptr<Impl> weak = impl;
  impl->worldListener = impl->world.addListener([weak](const DeskEvent& event) {
    if (auto self = weak.lock()) self->onWorldEvent(event);
  });
  impl->rescan();
  impl->inotifyFd = inotify_init1(IN_CLOEXEC);
  impl->stopFd = eventfd(0, EFD_CLOEXEC);
  if (impl->inotifyFd < 0 || impl->stopFd < 0 ||
      inotify_add_watch(impl->inotifyFd, impl->options.registryFolder.c_str(),
                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0) {
    return std::unexpected(SimDeskError{"watch " + impl->options.registryFolder.string() + ": " + std::strerror(errno)});
  }
  impl->watcher = std::thread([raw = impl.get()] { raw->watchLoop(); });
  impl->worker = std::thread([raw = impl.get()] { raw->workLoop(); });
  auto listener = tamselSocketListener(impl->options.socketPath.string(), 16, [weak](int fd) {
    if (auto self = weak.lock()) {
      self->accept(fd);
    } else {
      ::close(fd);
    }
  });
  if (!listener) {
    auto desk = std::unique_ptr<SimDesk>(new SimDesk(impl));  // stops the threads
    return std::unexpected(SimDeskError{"listen on " + impl->options.socketPath.string() + ": " + listener.error().description()});
  }
  impl->listener = *listener;
  return std::unique_ptr<SimDesk>(new SimDesk(impl));
}

SimDesk::~SimDesk() {
  if (impl_->listener) impl_->listener->close();
  impl_->world.removeListener(impl_->worldListener);
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(impl_->connectionsLock);
    for (const auto& [id, connection] : impl_->connections) connections.push_back(connection);
  }
  for (const auto& connection : connections) {
    connection->channel->close();
    connection->calls.closeAll();
  }
  {
    std::lock_guard lock(impl_->workLock);
    impl_->stopping = true;
    impl_->workChanged.notify_all();
  }
  if (impl_->worker.joinable()) impl_->worker.join();
  if (impl_->stopFd >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto wrote = ::write(impl_->stopFd, &one, sizeof one);
  }
  if (impl_->watcher.joinable()) impl_->watcher.join();
  {
    // An input method gets 3 s (real time: another process's shutdown) to end on SIGTERM, then SIGKILL.
    std::unique_lock lock(impl_->childrenLock);
    for (const auto& child : impl_->children) {
      if (!child->exited) ::kill(child->pid, SIGTERM);
    }
    auto allExited = [&] {
      return std::all_of(impl_->children.begin(), impl_->children.end(), [](const auto& c) { return c->exited; });
    };
    if (!impl_->childExited.wait_for(lock, std::chrono::seconds(3), allExited)) {
      for (const auto& child : impl_->children) {
        if (!child->exited) ::kill(child->pid, SIGKILL);
      }
    }
  }
  for (const auto& child : impl_->children) {
    if (child->reaper.joinable()) child->reaper.join();
  }
  if (impl_->inotifyFd >= 0) ::close(impl_->inotifyFd);
  if (impl_->stopFd >= 0) ::close(impl_->stopFd);
}

DeskWorld& SimDesk::world() { return impl_->world; }

std::size_t SimDesk::connectionCount() const {
  std::lock_guard lock(impl_->connectionsLock);
  return impl_->connections.size();
}

std::size_t SimDesk::subscriberCount() const { return impl_->subscribers().size(); }

void SimDesk::rescanRegistry() { impl_->rescan(); }

}  // namespace tamsel::platform::sim
