#pragma once
// The thread a caption run works on: detached, named (at most 15 characters show) and with a stack of
// its own size, since the recogniser's work runs deep on it; and the run of a caption engine on it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/captions/caption_records.h"
#include "platform/async/async_stream.h"

namespace tamsel::engine {

inline constexpr std::size_t kCaptionThreadStack = 8 * 1024 * 1024;

// Starts `body` on a new detached thread; a thread that cannot be started stops the process.
void startCaptionThread(const std::string& name, std::function<void()> body,
                        std::size_t stackBytes = kCaptionThreadStack);

// Runs of one engine in the order of their calls: each waits until the one before it has ended.
class CaptionRunOrder {
 public:
  std::uint64_t ticket();
  // Blocks until `ticket`'s turn.
  void wait(std::uint64_t ticket);
  // Hands the turn to the next ticket.
  void done();

 private:
  std::mutex lock_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0, serving_ = 0;  // guarded by lock_
};

// One caption run: given the cancelled check (it owns its flag, so it may be kept) and the yield of a
// segment; answers the error that ends the sequence, none for a normal end.
using CaptionRun = std::function<std::optional<CaptionError>(const std::function<bool()>& cancelled,
                                                             const std::function<void(CaptionedSegment)>& yield)>;
// Returns the run's segments at once as an asynchronous sequence with unbounded buffering and runs it on a
// caption thread named `name` after the runs drawn before it; the consumer's end or cancellation
// sets the cancelled flag. `run` holds whatever it needs alive (its engine) until it returns.
platform::async::AsyncStream<CaptionedSegment> startCaptionRun(const std::string& name, CaptionRunOrder& order,
                                                               CaptionRun run);

}  // namespace tamsel::engine
