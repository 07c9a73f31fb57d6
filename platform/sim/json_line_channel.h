#pragma once
// One end of a simulated-desktop connection: JSON texts, one a line, over a Unix stream socket.
// A reader thread of its own hands each line to the line handler and, when the peer goes or a
// handler refuses a line, tells the end handler why, once. Sending is safe from any thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tamsel::platform::sim {

class JsonLineChannel : public std::enable_shared_from_this<JsonLineChannel> {
 public:
  // A line longer than this ends the connection.
  static constexpr std::size_t maximumLineBytes = 1 << 20;
  // Answers an empty text to keep the channel, or the reason to end it.
  using LineHandler = std::function<std::string(std::string_view line)>;
  using EndHandler = std::function<void(const std::string& reason)>;

  // Takes ownership of the connected descriptor.
  static std::shared_ptr<JsonLineChannel> make(int fd);
  ~JsonLineChannel();
  JsonLineChannel(const JsonLineChannel&) = delete;
  JsonLineChannel& operator=(const JsonLineChannel&) = delete;

  // Starts the reader thread (once). The thread keeps the channel alive until it ends.
  void start(LineHandler onLine, EndHandler onEnd);
  // Writes the value in the wire form and a line feed; false once the channel is closed or the
  // value cannot be written.
  bool send(const nlohmann::json& value);
  // Shuts the socket down: the reader ends (with the reason "closed") and later sends fail.
  void close();
  bool isOpen() const { return open_.load(); }
  int fd() const { return fd_; }

 private:
  explicit JsonLineChannel(int fd) : fd_(fd) {}
  void readLoop(LineHandler onLine, EndHandler onEnd);

  const int fd_;
  std::atomic<bool> open_{true};
  std::atomic<bool> started_{false};
  std::mutex writeLock_;
};

}  // namespace tamsel::platform::sim
