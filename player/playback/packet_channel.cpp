#include "player/playback/packet_channel.h"

#include <utility>

#include "platform/async/cancellation.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace tamsel::player {

void PacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }

void PacketChannel::push(Packet packet, int generation) {
  std::unique_lock lock(lock_);
  if (generation != generation_) return;
  if (waiter_) {
    Waiter waiter = std::move(*waiter_);
    waiter_.reset();
    lock.unlock();
    waiter.resume(Item{std::move(packet)});
    return;
  }
  queuedBytes_ += packet->size;
  items_.push_back(std::move(packet));
}

void PacketChannel::finish(int generation) {
  std::unique_lock lock(lock_);
  if (generation != generation_) return;
  ended_ = true;
  if (!items_.empty() || !waiter_) return;
  Waiter waiter = std::move(*waiter_);
  waiter_.reset();
  endDelivered_ = true;
  lock.unlock();
  waiter.resume(Item{});
}

void PacketChannel::reset(int generation) {
  std::deque<Packet> dropped;
  std::lock_guard lock(lock_);
  generation_ = generation;
  dropped.swap(items_);
  queuedBytes_ = 0;
  ended_ = endDelivered_ = false;
}

std::optional<PacketChannel::Item> PacketChannel::takeLocked() {
  if (!items_.empty()) {
    Packet packet = std::move(items_.front());
    items_.pop_front();
    queuedBytes_ -= packet->size;
    return Item{std::move(packet)};
  }
  if (ended_ && !endDelivered_) {
    endDelivered_ = true;
    return Item{};
  }
  return std::nullopt;
}

void PacketChannel::wakeProducer() {
  std::lock_guard gate(gate_.mutex);
  gate_.condition.notify_all();
}

void PacketChannel::cancelWaiter() {
  std::unique_lock lock(lock_);
  if (!waiter_) return;
  Waiter waiter = std::move(*waiter_);
  waiter_.reset();
  lock.unlock();
  waiter.resume(std::nullopt);
}

platform::async::Async<std::optional<PacketChannel::Item>> PacketChannel::next() {
  {
    std::unique_lock lock(lock_);
    if (auto item = takeLocked()) {
      const bool packet = !item->isEnd();
      lock.unlock();
      if (packet) wakeProducer();
      co_return item;
    }
    if (platform::async::isCancelled()) co_return std::nullopt;
  }
  auto wait = [this]() -> platform::async::Async<std::optional<Item>> {
    co_return co_await platform::async::withCheckedContinuation<std::optional<Item>>([this](Waiter waiter) {
      std::unique_lock lock(lock_);
      // What arrived, or a cancellation, since the first look answers at once.
      if (auto item = takeLocked()) {
        const bool packet = !item->isEnd();
        lock.unlock();
        waiter.resume(std::move(item));
        if (packet) wakeProducer();
        return;
      }
      if (platform::async::isCancelled()) {
        lock.unlock();
        waiter.resume(std::nullopt);
        return;
      }
      waiter_.emplace(std::move(waiter));
      lock.unlock();
      wakeProducer();
    });
  };
  co_return co_await platform::async::withCancellationHandler(wait(), [this] { cancelWaiter(); });
}

PacketChannel::Fill PacketChannel::fill() const {
  std::lock_guard lock(lock_);
  return {static_cast<int>(items_.size()), queuedBytes_};
}

bool PacketChannel::consumerWaiting() const {
  std::lock_guard lock(lock_);
  return waiter_.has_value();
}

}  // namespace tamsel::player
