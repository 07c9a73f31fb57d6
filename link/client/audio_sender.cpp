#include "link/client/audio_sender.h"

#include <pthread.h>
#include <algorithm>
#include <thread>

#include "link/client/protocol_client.h"
#include "protocol/wire/frame.h"

namespace tamsel::link {

AudioSender::AudioSender(protocol::StreamID stream, std::uint64_t firstSample, std::shared_ptr<ProtocolClient> client)
    : stream_(stream), client_(std::move(client)), nextSample_(firstSample) {}

bool AudioSender::send(const std::vector<float>& samples) {
  std::size_t offset = 0;
  while (offset < samples.size()) {
    std::uint64_t first = 0;
    std::size_t n = 0;
    {
      std::unique_lock lock(mutex_);
      condition_.wait(lock, [&] { return closed_ || (initial_ && *initial_ + granted_ - sent_ >= 4); });
      if (closed_) return false;
      n = static_cast<std::size_t>(std::min<std::uint64_t>(
          {(*initial_ + granted_ - sent_) / 4, samples.size() - offset, maximumFrameSamples}));
      first = nextSample_;
      nextSample_ += n;
      sent_ += 4 * n;
    }
    std::vector<float> block(samples.begin() + static_cast<std::ptrdiff_t>(offset),
                             samples.begin() + static_cast<std::ptrdiff_t>(offset + n));
    client_->write(protocol::Frame::audio({stream_, first, std::move(block)}).encoded());
    offset += n;
  }
  return true;
}

std::expected<void, ProtocolClientError> AudioSender::write(const std::vector<float>& samples) {
  if (!send(samples)) return std::unexpected(ProtocolClientError::disconnected("the stream closed"));
  return {};
}

void AudioSender::enqueue(const std::vector<float>& samples) {
  if (samples.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || trailer_) return;
    queued_.insert(queued_.end(), samples.begin(), samples.end());
    startPump();
  }
  condition_.notify_all();
}

void AudioSender::finish(protocol::ClientMessage trailer) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || trailer_) return;
    trailer_ = std::move(trailer);
    startPump();
  }
  condition_.notify_all();
}

void AudioSender::startPump() {
  if (pumping_) return;
  pumping_ = true;
  std::thread([self = shared_from_this()] {
    // "tamsel-protocol audio s7", cut to the 15 characters a thread name holds.
    pthread_setname_np(pthread_self(), ("tamsel-protocol audio " + self->stream_.description()).substr(0, 15).c_str());
    self->pump();
  }).detach();
}

void AudioSender::pump() {
  std::unique_lock lock(mutex_);
  while (!closed_) {
    condition_.wait(lock, [&] { return closed_ || !queued_.empty() || trailer_; });
    if (closed_) return;
    if (queued_.empty()) {
      closed_ = true;
      protocol::ClientMessage trailer = *trailer_;
      lock.unlock();
      condition_.notify_all();
      client_->send(trailer);
      return;
    }
    std::vector<float> batch = std::exchange(queued_, {});
    lock.unlock();
    if (!send(batch)) return;
    lock.lock();
  }
}

std::pair<std::uint64_t, std::uint64_t> AudioSender::credit() {
  std::lock_guard lock(mutex_);
  return {sent_, initial_.value_or(0) + granted_};
}

std::uint64_t AudioSender::position() {
  std::lock_guard lock(mutex_);
  return nextSample_;
}

void AudioSender::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queued_.clear();
  }
  condition_.notify_all();
}

void AudioSender::setInitialCredit(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    if (!initial_) initial_ = bytes;
  }
  condition_.notify_all();
}

void AudioSender::addGrant(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // A grant that would overflow is capped: the sender can never have more than 2^64 bytes out.
    granted_ = bytes > UINT64_MAX - granted_ ? UINT64_MAX : granted_ + bytes;
  }
  condition_.notify_all();
}

}  // namespace tamsel::link
