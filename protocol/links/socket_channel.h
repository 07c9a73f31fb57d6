#pragma once
// One connected stream socket as a full-duplex channel of frames: a reading thread cuts the
// incoming bytes into frame bodies for its owner, a writing thread drains an outbox that a slow
// peer cannot grow past 4 MiB. A frame queued with a coalescing key takes the place of a queued
// frame with the same key, so high-rate state updates never pile up.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/clock.h"
#include "protocol/wire/frame.h"

namespace tamsel::protocol {

class TamselSocketChannel : public std::enable_shared_from_this<TamselSocketChannel> {
 public:
  using LogHandler = std::function<void(const std::string& line)>;
  using FrameHandler = std::function<void(std::vector<std::uint8_t> body)>;
  using CloseHandler = std::function<void()>;
  // `log` itself, or one that logs nowhere when it is empty: every logger of the link takes its
  // log through this, since its handlers, unlike the log, could always be left empty.
  static LogHandler orNowhere(LogHandler log);

  static constexpr std::size_t maxFrame = 1048576;     // largest body sent or accepted
  static constexpr std::size_t outboxLimit = 4194304;  // largest tolerated sum of queued bytes
  static constexpr int writeTimeoutSeconds = 2;        // the socket's send timeout

  // Takes over the connected descriptor (and closes it itself) and starts both threads. Bodies
  // reach onFrame one at a time on the reading thread; onClose is called once, by whichever thread
  // ends first. When both have ended the callbacks are dropped, releasing what they hold. Waits
  // for the outbox are timed on `clock`. An empty `log` logs nowhere.
  static std::shared_ptr<TamselSocketChannel> make(int fd, LogHandler log, FrameHandler onFrame, CloseHandler onClose,
                                                   platform::Clock& clock);

  TamselSocketChannel(const TamselSocketChannel&) = delete;
  TamselSocketChannel& operator=(const TamselSocketChannel&) = delete;

  // Queues a frame (or puts it in the place of the queued frame with the same key). False when the
  // body is above 1 MiB (dropped, the channel stays open), when the channel is closed, or when this
  // frame pushed the outbox past its limit (the channel then shuts down). Never waits for the socket.
  bool send(const Frame& frame, std::optional<std::string_view> coalesceKey = std::nullopt);
  // Shuts down at once; queued frames are dropped. Idempotent.
  void close();
  // Waits up to `timeoutSeconds` on the clock until nothing is queued and no write is in progress
  // (false when that did not happen in time, or the channel closed first).
  bool waitUntilFlushed(double timeoutSeconds);
  int fd() const { return fd_; }

  // What the writer has not taken yet, oldest first: each entry's key and encoded frame.
  struct QueuedFrame {
    std::optional<std::string> key;
    Bytes bytes;
  };
  std::vector<QueuedFrame> queuedFrames() const;

 private:
  TamselSocketChannel(int fd, LogHandler log, FrameHandler onFrame, CloseHandler onClose, platform::Clock& clock);
  void readLoop();
  void writeLoop();
  void shutDownLocked();
  void finishThread();

  const int fd_;
  const LogHandler log_;
  platform::Clock& clock_;
  mutable std::mutex lock_;
  std::condition_variable_any changed_;
  FrameHandler onFrame_;
  CloseHandler onClose_;
  std::deque<QueuedFrame> outbox_;
  std::size_t outboxBytes_ = 0;
  bool closed_ = false;
  bool closeReported_ = false;
  bool writing_ = false;
  int liveThreads_ = 2;
};

// True for a body that a peer of an earlier build sent: bare JSON, whose first byte is "{" where
// every current body starts with its kind byte.
bool tamselIsPreProtocolFrame(std::span<const std::uint8_t> body);

}  // namespace tamsel::protocol
