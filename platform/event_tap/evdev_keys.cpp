#include "platform/event_tap/evdev_keys.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tamsel::platform::event_tap {

static_assert(sizeof(input_event) == EvdevKeyDecoder::recordSize, "struct input_event of 64-bit Linux");

namespace {

std::uint16_t tapKeyCodeOfEvdev(std::uint16_t code) {
  switch (code) {
    case KEY_RIGHTALT: return 61;
    case KEY_RIGHTMETA: return 54;
    case KEY_LEFTCTRL: return 59;
    default: return 0;
  }
}

}  // namespace

std::vector<EvdevKeyChange> EvdevKeyDecoder::feed(std::span<const std::byte> bytes) {
  std::vector<EvdevKeyChange> changes;
  partial_.insert(partial_.end(), bytes.begin(), bytes.end());
  std::size_t at = 0;
  for (; partial_.size() - at >= recordSize; at += recordSize) {
    input_event record;
    std::memcpy(&record, partial_.data() + at, recordSize);
    if (record.type != EV_KEY || (record.value != 0 && record.value != 1)) continue;  // 2: auto-repeat
    if (auto code = tapKeyCodeOfEvdev(record.code); code != 0) changes.push_back({code, record.value == 1});
  }
  partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(at));
  return changes;
}

struct EvdevKeyboard::State {
  int device = -1;
  int wake = -1;
  std::function<void(EvdevKeyChange)> changed;
  std::thread reader;

  void read() {
    EvdevKeyDecoder decoder;
    std::byte buffer[64 * EvdevKeyDecoder::recordSize];
    for (;;) {
      pollfd ready[2] = {{.fd = device, .events = POLLIN, .revents = 0}, {.fd = wake, .events = POLLIN, .revents = 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents != 0) return;
      const auto got = ::read(device, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return;  // the device went (unplugged)
      for (auto change : decoder.feed(std::span(buffer, static_cast<std::size_t>(got)))) changed(change);
    }
  }
};

std::expected<std::unique_ptr<EvdevKeyboard>, std::string> EvdevKeyboard::open(const std::string& device,
                                                                              std::function<void(EvdevKeyChange)> changed) {
  auto state = std::make_unique<State>();
  state->device = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (state->device < 0) return std::unexpected("open " + device + ": " + std::strerror(errno));
  state->wake = ::eventfd(0, EFD_CLOEXEC);
  if (state->wake < 0) {
    ::close(state->device);
    return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  }
  state->changed = std::move(changed);
  state->reader = std::thread([raw = state.get()] { raw->read(); });
  return std::unique_ptr<EvdevKeyboard>(new EvdevKeyboard(std::move(state)));
}

EvdevKeyboard::EvdevKeyboard(std::unique_ptr<State> state) : state_(std::move(state)) {}

EvdevKeyboard::~EvdevKeyboard() {
  const std::uint64_t one = 1;
  if (::write(state_->wake, &one, sizeof one) < 0) {
    // The thread still ends with the device closed below.
  }
  state_->reader.join();
  ::close(state_->device);
  ::close(state_->wake);
}

}  // namespace tamsel::platform::event_tap
