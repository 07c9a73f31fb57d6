#pragma once
// The dictation key read from the keyboard's evdev device (/dev/input/event*), an opt-in for users
// in the `input` group (TAMSEL_EVDEV_KEYBOARD names the device; never by default: the device shows
// every key typed). EvdevKeyDecoder turns the device's bytes (struct input_event records, 24 bytes
// each on 64-bit Linux, which reads may split anywhere) into presses and releases of the dictation
// keys; auto-repeats and every other record are dropped. EvdevKeyboard reads a device on a thread
// of its own and hands each change to `changed`.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tamsel::platform::event_tap {

// A press or release of a dictation key, by the taps' key code (61 right Option = KEY_RIGHTALT,
// 54 right Command = KEY_RIGHTMETA, 59 left Control = KEY_LEFTCTRL).
struct EvdevKeyChange {
  std::uint16_t keyCode = 0;
  bool down = false;
  bool operator==(const EvdevKeyChange&) const = default;
};

class EvdevKeyDecoder {
 public:
  // The bytes of one read: the changes of the whole records they complete, in order.
  std::vector<EvdevKeyChange> feed(std::span<const std::byte> bytes);

  static constexpr std::size_t recordSize = 24;  // struct input_event: timeval, type, code, value

 private:
  std::vector<std::byte> partial_;  // the start of a record the last read cut
};

class EvdevKeyboard {
 public:
  // Opens the device read-only and starts reading; an error names the device and the reason (the
  // user not in the `input` group: EACCES).
  static std::expected<std::unique_ptr<EvdevKeyboard>, std::string> open(const std::string& device,
                                                                         std::function<void(EvdevKeyChange)> changed);
  ~EvdevKeyboard();  // stops the thread and closes the device
  EvdevKeyboard(const EvdevKeyboard&) = delete;
  EvdevKeyboard& operator=(const EvdevKeyboard&) = delete;

  struct State;

 private:
  explicit EvdevKeyboard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tamsel::platform::event_tap
