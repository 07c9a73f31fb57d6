#pragma once
// What both ends of the input-method link share (InputLinkServerConnection for the application,
// InputLinkClientConnection for the input method): the socket channel each owns, its log handler,
// and the clock that times its waits. One mutex guards the channel and each end's own state.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "protocol/links/socket_channel.h"

namespace tamsel::protocol {

class InputLinkConnection {
 public:
  using LogHandler = std::function<void(const std::string& line)>;

  virtual ~InputLinkConnection() = default;
  InputLinkConnection(const InputLinkConnection&) = delete;
  InputLinkConnection& operator=(const InputLinkConnection&) = delete;

  // Shuts the channel down; queued frames are dropped.
  void close();
  // Waits up to `timeoutSeconds` on the clock until everything queued is written.
  bool waitUntilFlushed(double timeoutSeconds);
  int fd() const;

 protected:
  // A connection made without a log (as the other handlers, `log` may be empty) logs nowhere.
  InputLinkConnection(LogHandler log, platform::Clock& clock)
      : log_(TamselSocketChannel::orNowhere(std::move(log))), clock_(clock) {}

  // Takes over `fd` and starts its channel, under the mutex so that a first frame arriving at once
  // waits for the channel to be stored. Frame bodies reach receive() on the channel's reading
  // thread; `closed` runs once when the channel ends. The channel's callbacks hold `self` until then.
  void open(int fd, std::shared_ptr<InputLinkConnection> self, std::function<void()> closed);
  virtual void receive(std::vector<std::uint8_t> body) = 0;
  std::shared_ptr<TamselSocketChannel> channel() const;

  const LogHandler log_;
  platform::Clock& clock_;
  mutable std::mutex lock_;

 private:
  std::shared_ptr<TamselSocketChannel> channel_;
};

}  // namespace tamsel::protocol
