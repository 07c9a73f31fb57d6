#pragma once
// Test support of the keyboard tap: a desktop in memory with a focused field, the log sinks, a
// handler with scripted answers, and the key events of the dictation keys.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/capture/hotkey_handling.h"
#include "app/capture/hotkey_log.h"
#include "common/dictation_key.h"
#include "platform/accessibility/accessibility_memory.h"
#include "platform/async/main_queue.h"
#include "platform/event_tap/event_tap_memory.h"
#include "platform/session/notification_center.h"
#include "platform/testing/eventually.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::capture::testing {

using platform::event_tap::KeyEvent;
using platform::event_tap::KeyEventType;

// Keeps every line; waits (in real time, bounded) for lines that another thread writes.
class LogRecord {
 public:
  HotkeyLog sinks() {
    return {.unified = [this](HotkeyLogLevel level, std::string_view line) { add(unified_, prefix(level) + std::string(line)); },
            .text = [this](std::string_view line) { add(text_, std::string(line)); }};
  }
  std::vector<std::string> unified() const { return copy(unified_); }
  std::vector<std::string> text() const { return copy(text_); }
  bool waitForText(const std::string& line) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return std::find(text_.begin(), text_.end(), line) != text_.end(); });
  }

 private:
  static std::string prefix(HotkeyLogLevel level) {
    return level == HotkeyLogLevel::info ? "info: " : level == HotkeyLogLevel::error ? "error: " : "fault: ";
  }
  void add(std::vector<std::string>& lines, std::string line) {
    std::lock_guard guard(lock_);
    lines.push_back(std::move(line));
    changed_.notify_all();
  }
  std::vector<std::string> copy(const std::vector<std::string>& lines) const {
    std::lock_guard guard(lock_);
    return lines;
  }
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> unified_;
  std::vector<std::string> text_;
};

// Answers as scripted and writes down every call ("down shift=1", "up", "rcmd", "escape option=0",
// "enter shift=1", "other 5").
class RecordingHandler final : public HotkeyHandling {
 public:
  bool downAnswer = true;
  bool upAnswer = false;
  bool switchAnswer = true;
  bool escapeAnswer = false;
  bool enterAnswer = false;
  bool submitClaimed = true;
  std::vector<std::string> calls;
  std::vector<double> times;

  bool handleROptDown(bool shiftHeld, double at) override {
    calls.push_back(std::string("down shift=") + (shiftHeld ? "1" : "0"));
    times.push_back(at);
    return downAnswer;
  }
  bool handleROptUp(double at) override {
    calls.push_back("up");
    times.push_back(at);
    return upAnswer;
  }
  bool handleRCmdDown() override { return calls.push_back("rcmd"), switchAnswer; }
  bool handleEscape(bool optionHeld) override {
    return calls.push_back(std::string("escape option=") + (optionHeld ? "1" : "0")), escapeAnswer;
  }
  bool handleEnter(bool shiftHeld) override {
    return calls.push_back(std::string("enter shift=") + (shiftHeld ? "1" : "0")), enterAnswer;
  }
  void handleOtherKey(std::uint16_t keyCode) override { calls.push_back("other " + std::to_string(keyCode)); }
  bool claimsSubmitKeys() const override { return submitClaimed; }
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

// The generic modifier bit each dictation key also sets (fn sets only its own).
inline std::uint64_t modifierBit(common::DictationKey key) {
  switch (key) {
    case common::DictationKey::rightOption: return 0x80000;
    case common::DictationKey::rightCommand: return 0x100000;
    case common::DictationKey::leftControl: return 0x40000;
    case common::DictationKey::function: return 0;
  }
  return 0;
}
// The flags-changed events of a dictation key going down and up, with other flags still held.
inline KeyEvent down(common::DictationKey key, std::uint64_t held = 0) {
  return {.type = KeyEventType::flagsChanged, .keyCode = common::keyCode(key),
          .flags = common::deviceMask(key) | modifierBit(key) | held};
}
inline KeyEvent up(common::DictationKey key, std::uint64_t held = 0) {
  return {.type = KeyEventType::flagsChanged, .keyCode = common::keyCode(key), .flags = held};
}
inline KeyEvent keyDown(std::uint16_t keyCode, std::uint64_t flags = 0, const std::string& characters = "") {
  return {.type = KeyEventType::keyDown, .keyCode = keyCode, .flags = flags, .characters = characters};
}

// Waits in real time, bounded, for what another thread does.
using ::tamsel::platform::testing::eventually;

// One simulated desktop in this process: a focused field of another application, this process as
// pid 4242, the main queue, the app-group suite and the keyboard lock in a private folder.
struct MemoryDesk {
  static constexpr std::int32_t pid = 4242;
  platform::testing::TempFolder folder{"hotkey"};
  platform::ManualClock clock{platform::Clock::Instant{std::chrono::seconds(100)}};
  platform::sim::DeskWorld world{clock};
  platform::MainQueue main;
  platform::event_tap::EventTapsMemory taps{world, pid, [this](std::function<void()> work) { main.async(std::move(work)); }};
  platform::accessibility::AccessibilityMemory accessibility{world, pid};
  platform::session::RecordingNotificationCenter notifications;
  LogRecord log;
  std::int32_t editor = world.launchApplication("org.example.editor", "Editor");
  std::int64_t field = *world.addField(*world.addWindow(editor, "Draft", {0, 0, 600, 400}), {});
  std::shared_ptr<platform::UserDefaults> settings;

  MemoryDesk() {
    world.focusField(field);
    auto opened = platform::UserDefaults::openIn(folder.path() / "config", "group.test", clock);
    if (opened) settings = *opened;
  }
  double uptime() const { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }
  std::u16string fieldText() const { return world.field(field)->value; }
};

}  // namespace tamsel::app::capture::testing
