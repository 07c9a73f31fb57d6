#pragma once
// Test support: collects what a capture stream delivers, channel by channel, and waits for it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio_device/audio_capture_stream.h"

namespace tamsel::platform::testing {

class CaptureRecorder {
 public:
  // What has arrived so far, as the predicates of waitFor see it.
  struct Received {
    std::vector<std::vector<float>> channels;
    std::vector<std::size_t> blockSizes;
    int ends = 0;
    std::optional<AudioError> endError;
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
  };

  CaptureCallbacks callbacks() {
    return {[this](const AudioBlock& block) {
              std::lock_guard lock(mutex_);
              if (received_.channels.size() < block.channels.size()) received_.channels.resize(block.channels.size());
              for (std::size_t c = 0; c < block.channels.size(); ++c) {
                auto samples = block.channel(c);
                received_.channels[c].insert(received_.channels[c].end(), samples.begin(), samples.end());
              }
              received_.blockSizes.push_back(block.frames);
              changed_.notify_all();
            },
            [this](std::optional<AudioError> error) {
              std::lock_guard lock(mutex_);
              ++received_.ends;
              received_.endError = std::move(error);
              changed_.notify_all();
            }};
  }

  // Waits (at most `limit` of real time) until `done(received)` holds; answers whether it did.
  template <typename Done>
  bool waitFor(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(received_); });
  }

  Received received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Received received_;
};

}  // namespace tamsel::platform::testing
