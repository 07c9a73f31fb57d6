#include "tools/simdesk_drive/desk_drive_session.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/serial_queue.h"
#include "platform/sim/desk_json.h"
#include "platform/sim/desk_text.h"
#include "platform/sim/sim_desk_client.h"
#include "platform/sim/sim_desk_driver.h"
#include "tools/simdesk_drive/field_history.h"

namespace tamsel::tools {

using platform::Clock;
using platform::sim::DeskEvent;
using platform::sim::TextRange;

namespace {

double seconds(Clock::Instant at) { return std::chrono::duration<double>(at.time_since_epoch()).count(); }

std::optional<double> parseSeconds(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

// The generic modifier flag that goes with each dictation key's device bit while it is down.
std::uint64_t modifierFlag(common::DictationKey key) {
  namespace flags = platform::sim::EventFlags;
  switch (key) {
    case common::DictationKey::rightOption: return flags::option;
    case common::DictationKey::rightCommand: return flags::command;
    case common::DictationKey::leftControl: return flags::control;
    case common::DictationKey::function: return flags::secondaryFunction;
  }
  return 0;
}

// Reads a growing file (a program's log) line by line from where the last look ended; a file
// that shrank was started anew, so it is read from its start again.
class LogLines {
 public:
  explicit LogLines(std::filesystem::path path) : path_(std::move(path)) {}
  bool holds(const std::string& text) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    auto size = static_cast<std::uint64_t>(in.tellg());
    if (size < read_) read_ = 0, partial_.clear();
    in.seekg(static_cast<std::streamoff>(read_));
    std::string chunk(size - read_, '\0');
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<std::size_t>(in.gcount()));
    read_ += chunk.size();
    partial_ += chunk;
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      if (std::string_view(partial_).substr(0, end).find(text) != std::string_view::npos) return found_ = true;
      partial_.erase(0, end + 1);
    }
    return found_;
  }

 private:
  std::filesystem::path path_;
  std::uint64_t read_ = 0;
  std::string partial_;  // the start of a line still being written
  bool found_ = false;
};

}  // namespace

struct DeskDriveSession::State {
  State(const DeskDriveOptions& options, Clock& clock)
      : options(options), clock(clock), queue("org.tamsel.simdesk-drive.notices") {}

  DeskDriveOptions options;
  Clock& clock;
  platform::SerialQueue queue;
  std::shared_ptr<platform::sim::SimDeskClient> client;
  std::unique_ptr<platform::sim::SimDeskDriver> driver;

  std::mutex lock;
  std::condition_variable changed;
  std::ofstream history;
  std::int64_t field = 0;  // 0 until `open`
  platform::sim::FieldSpec fieldSpec;  // what `open` makes: an empty field unless `fill` gave text
  FieldHistoryEntry now{.kind = FieldHistoryEntry::Kind::change};  // the field as last announced
  Clock::Instant lastChange{};
  std::uint64_t changesSinceKeyDown = 0;
  std::set<std::string> serving;
  bool disconnected = false;
  bool ended = false;
  std::string endText;

  void write(const FieldHistoryEntry& entry) {
    history << fieldHistoryLine(entry) << '\n';
    history.flush();
  }

  void notice(const DeskEvent& event) {
    std::lock_guard guard(lock);
    if (event.name == "inputMethodServing") serving.insert(event.sourceID);
    if (event.name == "inputMethodStopped") serving.erase(event.sourceID);
    if (event.name == platform::sim::DeskEvents::fieldChanged && field != 0 && event.field == field) {
      FieldHistoryEntry entry{.kind = FieldHistoryEntry::Kind::change, .time = event.timestamp, .revision = event.revision,
                              .value = platform::sim::utf8FromUTF16(event.value).value_or(""),
                              .selection = event.selection, .marked = event.marked};
      // Notices from the desktop's threads may cross: the newest revision is the field's state.
      if (entry.revision >= now.revision) now = entry;
      write(entry);
      lastChange = clock.now();
      ++changesSinceKeyDown;
    }
    changed.notify_all();
  }

  // Wakes the waiters at `at` (a wait re-checks its condition then).
  void wakeAt(Clock::Instant at, const std::shared_ptr<State>& self) {
    std::weak_ptr<State> weak = self;
    clock.wakeAt(at, [weak] {
      if (auto state = weak.lock()) {
        { std::lock_guard guard(state->lock); }
        state->changed.notify_all();
      }
    });
  }

  // Returns once every notice the desktop sent before now has been recorded: an answer comes after
  // the notices sent before it on the same connection, and the queue runs them in order.
  void settle() {
    if (!client->request("status")) return;
    std::promise<void> done;
    queue.async([&done] { done.set_value(); });
    done.get_future().wait();
  }

  std::string describeField() const {
    if (field == 0) return "no field is open";
    if (now.value.empty()) return "the field is empty";
    auto text = "the field holds " + inQuotes(now.value);
    if (now.marked.found()) text += " (marked " + std::to_string(now.marked.location) + "+" + std::to_string(now.marked.length) + ")";
    return text;
  }
};

DeskDriveSession::DeskDriveSession(std::shared_ptr<State> state) : state_(std::move(state)) {}

DeskDriveSession::~DeskDriveSession() {
  state_->driver.reset();
  state_->client->close();
}

std::expected<std::unique_ptr<DeskDriveSession>, DriveError> DeskDriveSession::start(const DeskDriveOptions& options,
                                                                                   Clock& clock) {
  auto state = std::make_shared<State>(options, clock);
  state->history.open(options.history, std::ios::binary | std::ios::trunc);
  if (!state->history) return std::unexpected(DriveError{"open the field history " + options.history.string()});
  const platform::SerialQueue queue = state->queue;
  auto connected = platform::sim::SimDeskClient::connect(
      options.socket, [queue](std::function<void()> work) { queue.async(std::move(work)); }, clock);
  if (!connected) return std::unexpected(DriveError{"connect to the desktop: " + connected.error().description()});
  state->client = *connected;
  state->driver = std::make_unique<platform::sim::SimDeskDriver>(state->client);
  if (auto hello = state->client->request("hello", {{"role", "driver"}}); !hello) {
    return std::unexpected(DriveError{"connect to the desktop: " + hello.error().description()});
  }
  std::weak_ptr<State> weak = state;
  state->client->setDisconnectHandler([weak] {
    if (auto self = weak.lock()) {
      std::lock_guard guard(self->lock);
      self->disconnected = true;
      self->changed.notify_all();
    }
  });
  state->client->addDeskEventHandler([weak](const DeskEvent& event) {
    if (auto self = weak.lock()) self->notice(event);
  });
  return std::unique_ptr<DeskDriveSession>(new DeskDriveSession(std::move(state)));
}

bool DeskDriveSession::ended() const {
  std::lock_guard guard(state_->lock);
  return state_->ended;
}

const std::string& DeskDriveSession::endText() const { return state_->endText; }

std::string DeskDriveSession::run(std::string_view line) {
  auto& s = *state_;
  std::istringstream in{std::string(line)};
  std::string command;
  in >> command;
  auto fail = [&](const std::string& why) { return "error " + command + ": " + why; };
  auto rest = [&] {
    std::string text;
    std::getline(in >> std::ws, text);
    return text;
  };

  if (command == "fill") {
    if (s.field != 0) return fail("a field is open already");
    auto text = rest();
    const auto bar = text.find('|');
    const std::string before = text.substr(0, bar);
    auto value = platform::sim::utf16FromUTF8(bar == std::string::npos ? text : before + text.substr(bar + 1));
    if (!value) return fail("the text is not UTF-8");
    s.fieldSpec.value = *value;
    s.fieldSpec.selection.reset();
    if (bar != std::string::npos) {
      s.fieldSpec.selection = TextRange{static_cast<std::int64_t>(platform::sim::utf16FromUTF8(before)->size()), 0};
    }
    return "ok";
  }
  if (command == "open") {
    std::string bundleID = "org.tamsel.tests.editor";
    std::string name = "Editor";
    in >> bundleID;
    if (auto given = rest(); !given.empty()) name = given;
    if (s.field != 0) return fail("a field is open already");
    auto pid = s.driver->launch(bundleID, name);
    if (!pid) return fail(pid.error().description());
    auto window = s.driver->addWindow(*pid, name, {0, 0, 800, 600});
    if (!window) return fail(window.error().description());
    auto field = s.driver->addField(*window, s.fieldSpec);
    if (!field) return fail(field.error().description());
    {
      std::lock_guard guard(s.lock);
      s.field = *field;
    }
    if (auto focused = s.driver->focus(*field); !focused) return fail(focused.error().description());
    return "ok field=" + std::to_string(*field) + " pid=" + std::to_string(*pid);
  }

  if (command == "own") {
    std::string bundleID;
    std::string amount;
    in >> bundleID >> amount;
    auto within = parseSeconds(amount);
    if (bundleID.empty() || !within) return fail("own BUNDLE-ID SECONDS: no bundle id or no number of seconds");
    if (s.field != 0) return fail("a field is open already");
    const auto deadline = s.clock.now() + Clock::durationOf(*within);
    std::optional<std::int32_t> pid;
    for (;;) {
      auto listed = s.client->request("applications");
      if (!listed) return fail(listed.error().description());
      for (const auto& json : listed->value("applications", nlohmann::json::array())) {
        const auto application = platform::sim::applicationFromJSON(json);
        if (application.bundleID != bundleID || !application.connected) continue;
        if (!pid) {
          pid = application.pid;
          if (auto activated = s.driver->activate(*pid); !activated) return fail(activated.error().description());
        } else if (application.focusedField && listed->value("frontmost", 0) == *pid) {
          std::lock_guard guard(s.lock);
          s.field = *application.focusedField;
          return "ok field=" + std::to_string(s.field) + " pid=" + std::to_string(*pid);
        }
      }
      if (s.clock.now() >= deadline) {
        return fail(pid ? "timed out after " + amount + " s waiting for " + bundleID + " to focus a field of its own"
                        : "no connected application " + bundleID);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  auto press = [&](bool down) -> std::string {
    const auto key = s.options.key;
    platform::sim::KeyEvent event{.type = platform::sim::KeyEventType::flagsChanged, .keyCode = common::keyCode(key),
                                  .flags = down ? common::deviceMask(key) | modifierFlag(key) : 0};
    // What the desktop announced before the key goes before its line; notices then wait while the
    // key runs its path (the answer comes on the client's reader thread, never through them), so
    // the changes it causes follow its line in the history.
    s.settle();
    std::lock_guard guard(s.lock);
    if (down) s.changesSinceKeyDown = 0;
    auto time = seconds(s.clock.now());
    auto delivery = s.driver->key(event);
    if (!delivery) return fail(delivery.error().description());
    bool swallowed = delivery->swallowedByTap.has_value();
    s.write({.kind = down ? FieldHistoryEntry::Kind::keyDown : FieldHistoryEntry::Kind::keyUp, .time = time,
             .swallowed = swallowed});
    return std::string("ok swallowed=") + (swallowed ? "true" : "false");
  };
  // Waits until `holds` (run under the lock) or the deadline; `recheckAt` names an earlier moment
  // at which the condition may turn true without a notice.
  auto waitUntil = [&](Clock::Instant deadline, const std::function<bool()>& holds,
                       const std::function<Clock::Instant()>& recheckAt) {
    std::unique_lock guard(s.lock);
    for (;;) {
      if (holds()) return true;
      if (s.disconnected || s.clock.now() >= deadline) return false;
      auto at = recheckAt ? std::min(deadline, recheckAt()) : deadline;
      guard.unlock();
      s.wakeAt(at, state_);
      guard.lock();
      if (holds() || s.disconnected || s.clock.now() >= at) continue;
      s.changed.wait(guard);
    }
  };

  if (command == "down" || command == "up") {
    if (s.field == 0) return fail("open a field first");
    return press(command == "down");
  }
  if (command == "hold") {
    std::string amount;
    in >> amount;
    auto hold = parseSeconds(amount);
    if (!hold) return fail("hold SECONDS: " + inQuotes(amount) + " is no number of seconds");
    if (s.field == 0) return fail("open a field first");
    if (auto down = press(true); !down.starts_with("ok")) return down;
    waitUntil(s.clock.now() + Clock::durationOf(*hold), [] { return false; }, nullptr);
    auto up = press(false);
    return up.starts_with("ok") ? "ok" : up;
  }
  if (command == "wait") {
    std::string amount;
    std::string condition;
    in >> amount >> condition;
    auto within = parseSeconds(amount);
    if (!within) return fail("wait SECONDS CONDITION: " + inQuotes(amount) + " is no number of seconds");
    const auto deadline = s.clock.now() + Clock::durationOf(*within);
    std::function<bool()> holds;
    std::function<Clock::Instant()> recheckAt;
    std::string what;
    if (condition == "serving") {
      std::string source;
      in >> source;
      if (source.empty()) return fail("wait SECONDS serving SOURCE-ID: no source id");
      holds = [&s, source] { return s.serving.contains(source); };
      what = "an input method serving " + source;
    } else if (condition == "marked" || condition == "committed" || condition == "text" || condition == "quiet") {
      if (s.field == 0) return fail("open a field first");
      if (condition == "marked") {
        holds = [&s] { return s.now.marked.found() && s.now.marked.length > 0; };
        what = "marked text in the field";
      } else if (condition == "committed") {
        holds = [&s] { return s.changesSinceKeyDown > 0 && !s.now.marked.found() && !s.now.value.empty(); };
        what = "text committed into the field after the key-down";
      } else if (condition == "text") {
        auto text = rest();
        holds = [&s, text] { return !s.now.marked.found() && s.now.value == text; };
        what = "the field to hold exactly " + inQuotes(text);
      } else {
        std::string period;
        in >> period;
        auto quiet = parseSeconds(period);
        if (!quiet) return fail("wait SECONDS quiet SECONDS: " + inQuotes(period) + " is no number of seconds");
        const auto span = Clock::durationOf(*quiet);
        {
          std::lock_guard guard(s.lock);
          if (s.lastChange == Clock::Instant{}) s.lastChange = s.clock.now();
        }
        holds = [&s, span] { return s.clock.now() - s.lastChange >= span; };
        recheckAt = [&s, span] { return s.lastChange + span; };
        what = "the field to stay unchanged for " + period + " s";
      }
    } else if (condition == "log") {
      std::string path;
      in >> path;
      auto text = rest();
      if (path.empty() || text.empty()) return fail("wait SECONDS log PATH TEXT: no path or no text");
      // Files tell nobody of new lines: the wait looks again every 100 ms.
      auto seen = std::make_shared<LogLines>(path);
      holds = [seen, text] { return seen->holds(text); };
      recheckAt = [&s] { return s.clock.now() + std::chrono::milliseconds(100); };
      what = "a line holding " + inQuotes(text) + " in " + path;
    } else {
      return fail("unknown condition " + inQuotes(condition) + " (serving, marked, committed, text, quiet, log)");
    }
    if (waitUntil(deadline, holds, recheckAt)) return "ok";
    std::lock_guard guard(s.lock);
    if (s.disconnected) return fail("the desktop went away while waiting for " + what + "; " + s.describeField());
    return fail("timed out after " + amount + " s waiting for " + what + "; " + s.describeField());
  }
  if (command == "end") {
    // The session ends here even when the field cannot be read (the desktop went first): a driver left
    // waiting for more commands would keep the script that drives it waiting too.
    {
      std::lock_guard guard(s.lock);
      s.ended = true;
    }
    if (s.field == 0) return fail("no field is open");
    s.settle();
    auto field = s.driver->field(s.field);
    if (!field) return fail(field.error().description());
    auto value = platform::sim::utf8FromUTF16(field->value).value_or("");
    std::lock_guard guard(s.lock);
    s.write({.kind = FieldHistoryEntry::Kind::final, .time = seconds(s.clock.now()), .value = value,
             .selection = field->selection, .marked = field->marked});
    s.endText = value.empty() ? "(empty)" : value;
    return "ok";
  }
  if (command.empty()) return "error: empty command";
  return fail("unknown command (fill, open, own, down, up, hold, wait, end)");
}

}  // namespace tamsel::tools
