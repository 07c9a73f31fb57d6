#pragma once
// The values of the simulated desktop that every interface over it shares: UTF-16 ranges with the
// not-found location, rectangles, key events with their flag bits, and the records of applications,
// windows, text fields and input sources.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform::sim {

// The location of a range that has no position (NSNotFound on a 64-bit system).
inline constexpr std::int64_t NSNotFound = std::numeric_limits<std::int64_t>::max();

// A range of UTF-16 code units.
struct TextRange {
  std::int64_t location = NSNotFound;
  std::int64_t length = 0;
  bool found() const { return location != NSNotFound; }
  bool operator==(const TextRange&) const = default;
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
  bool operator==(const Rect&) const = default;
};

// A character's box (global top-left space) as the input method's clients report it: in the
// bottom-left space, with its origin at the box's top-left corner, so one box above the box itself.
// The input method lowers every such rectangle by its height (a line-height rectangle it takes as
// it stands), so the lowered one is the character's own box, right on its line.
inline Rect clientCharacterRect(const Rect& topLeftBox, double primaryHeight) {
  return {topLeftBox.x, primaryHeight - topLeftBox.y, topLeftBox.width, topLeftBox.height};
}

// The fixed-metric font of every simulated field: each UTF-16 unit is one cell, so rectangles are
// exact. Fields lay their text out from the top-left corner of their frame, inset by `padding`.
struct DeskFont {
  static constexpr std::string_view name = "SimDesk Mono";
  static constexpr double cellWidth = 8;
  static constexpr double lineHeight = 16;
  static constexpr double pointSize = 13;
  static constexpr double padding = 4;
};

// Quartz event types the tap sees, with the two pseudo-events the system sends a tap it disabled.
enum class KeyEventType { keyDown, keyUp, flagsChanged, tapDisabledByTimeout, tapDisabledByUserInput };
std::string_view name(KeyEventType type);
std::optional<KeyEventType> parseKeyEventType(std::string_view text);

// The event mask bit of a type (key-down is bit 10, key-up 11, flags-changed 12); the pseudo-events
// reach every tap whatever its mask.
std::uint64_t eventMaskBit(KeyEventType type);

// Flag bits of an event: the four modifiers and the device-dependent bits of the dictation keys.
namespace EventFlags {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t secondaryFunction = 0x800000;
inline constexpr std::uint64_t deviceLeftControl = 0x01;
inline constexpr std::uint64_t deviceRightCommand = 0x10;
inline constexpr std::uint64_t deviceRightOption = 0x40;
}  // namespace EventFlags

// Key codes the desktop itself interprets when a key reaches a field.
namespace KeyCodes {
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t keypadEnter = 76;
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t deleteBackward = 51;
}  // namespace KeyCodes

// Event source states (kCGEventSourceStateID).
namespace EventSourceState {
inline constexpr std::int64_t privateState = -1;
inline constexpr std::int64_t combinedSession = 0;
inline constexpr std::int64_t hidSystem = 1;
}  // namespace EventSourceState

struct KeyEvent {
  KeyEventType type = KeyEventType::keyDown;
  std::uint16_t keyCode = 0;
  std::uint64_t flags = 0;
  bool autorepeat = false;
  std::int64_t sourceUserData = 0;
  std::int64_t sourceStateID = EventSourceState::hidSystem;
  std::int32_t sourcePid = 0;  // 0: the keyboard
  double timestamp = 0;        // seconds of CLOCK_MONOTONIC (system uptime), shared by all processes
  std::string characters{};    // UTF-8 text a key-down types, empty for none
  bool operator==(const KeyEvent&) const = default;
};

// Process ids of simulated applications start here, above every real pid (pid_max is at most 2^22),
// so they never name a real process.
inline constexpr std::int32_t firstSimulatedPid = 10'000'000;

struct DeskApplication {
  std::int32_t pid = 0;
  std::string bundleID{};  // the application id
  std::string name{};
  double launchUptime = 0;         // seconds of CLOCK_MONOTONIC
  bool connected = false;          // a real process connected to the broker
  std::optional<std::int64_t> focusedField{};
  bool operator==(const DeskApplication&) const = default;
};

struct DeskWindow {
  std::int64_t number = 0;
  std::int32_t ownerPid = 0;
  std::string title{};
  Rect frame{};  // global top-left space
  bool onScreen = true;
  bool operator==(const DeskWindow&) const = default;
};

// A Return that reached a field, with the user data of its key-down.
struct Submission {
  std::int64_t sourceUserData = 0;
  std::u16string text{};  // the field's value at that moment
  bool operator==(const Submission&) const = default;
};

struct DeskField {
  std::int64_t id = 0;
  std::int64_t window = 0;
  std::int32_t ownerPid = 0;
  std::string role = "AXTextField";
  bool secure = false;
  bool valueSettable = true;
  std::u16string value{};
  std::u16string placeholder{};
  TextRange selection{0, 0};
  TextRange marked{};     // not found while nothing is marked
  Rect frame{};           // global top-left space
  std::vector<Submission> submissions{};
  bool operator==(const DeskField&) const = default;
};

// One input source of the registry; an input method's program is `executable`.
struct InputSourceRecord {
  std::string sourceID{};
  std::string bundleID{};
  std::string name{};
  std::string executable{};  // empty for a keyboard layout
  bool enabled = false;
  bool selectCapable = true;
  bool enableCapable = true;
  bool selected = false;
  bool isKeyboardLayout() const { return executable.empty(); }
  bool operator==(const InputSourceRecord&) const = default;
};

// The keyboard layout every desktop starts with, selected.
inline constexpr std::string_view defaultKeyboardLayoutID = "org.tamsel.simdesk.keylayout.US";
inline constexpr std::string_view defaultKeyboardLayoutBundleID = "org.tamsel.simdesk";

}  // namespace tamsel::platform::sim
