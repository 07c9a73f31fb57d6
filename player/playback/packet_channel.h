#pragma once
// The queue of demultiplexed packets between the engine's demux thread (the one producer) and one
// feed task (the one consumer), filtered by generation. A packet offered while the consumer waits
// goes straight to it. The channel has no limit of its own: the demux thread reads its count and
// bytes, and is woken through the engine's gate whenever the consumer takes a packet or starts to
// wait, so it never polls.
//
// Threads: the channel's lock is released before the gate is taken, so the engine's order (gate,
// then channel) cannot deadlock; at most one consumer waits at a time.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/async/async.h"
#include "platform/async/continuation.h"

struct AVPacket;

namespace tamsel::player {

struct PacketDeleter {
  void operator()(AVPacket* packet) const;
};
// One owned FFmpeg packet.
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// The engine's gate, shared by both channels and the demux thread.
struct EngineGate {
  std::mutex mutex;
  std::condition_variable condition;
};

class PacketChannel {
 public:
  // A packet, or the end of the generation's stream (no packet).
  struct Item {
    Packet packet;
    bool isEnd() const { return packet == nullptr; }
  };

  explicit PacketChannel(EngineGate& gate) : gate_(gate) {}

  // A packet of an older generation is freed unqueued.
  void push(Packet packet, int generation);
  void finish(int generation);
  // A new generation: what is queued is freed; a waiting consumer keeps waiting.
  void reset(int generation);
  // The next item; none when the consumer's task was cancelled.
  platform::async::Async<std::optional<Item>> next();

  // What is queued, packets and bytes, read under one lock (the demux thread asks before each read).
  struct Fill {
    int count = 0;
    std::int64_t bytes = 0;
  };
  Fill fill() const;
  // True while the consumer waits for an item.
  bool consumerWaiting() const;

 private:
  using Waiter = platform::async::CheckedContinuation<std::optional<Item>>;
  // Under the lock: the item ready now, if any.
  std::optional<Item> takeLocked();
  void wakeProducer();
  void cancelWaiter();

  EngineGate& gate_;
  mutable std::mutex lock_;
  std::deque<Packet> items_;
  std::int64_t queuedBytes_ = 0;
  int generation_ = 0;
  bool ended_ = false;
  bool endDelivered_ = false;
  std::optional<Waiter> waiter_;
};

}  // namespace tamsel::player
