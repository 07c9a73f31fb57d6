#include "app/capture/channel_meter.h"

#include "platform/async/sleep.h"

namespace tamsel::app::capture {

namespace {

// Closes a tap off the main thread (stopping a stream waits for its render thread); `inFlight`
// counts it until the tap is closed and gone.
void closeInBackground(std::shared_ptr<MultiChannelTap> tap, std::shared_ptr<std::atomic<int>> inFlight) {
  ++*inFlight;
  platform::async::Executor::pool().post([tap = std::move(tap), inFlight = std::move(inFlight)]() mutable {
    tap->close();
    tap.reset();
    --*inFlight;
  });
}

}  // namespace

platform::async::Async<void> ChannelMeter::pollLevels(std::weak_ptr<ChannelMeter> meter,
                                                      std::shared_ptr<ChannelLevels> shared, platform::Clock* clock) {
  while (!platform::async::isCancelled()) {
    auto sleeping = platform::async::sleep(pollInterval, *clock);
    (void)co_await sleeping;  // a cancelled sleep ends the loop at its test
    auto alive = meter.lock();
    if (!alive) continue;
    std::vector<float> copy;
    {
      std::lock_guard lock(shared->lock);
      copy = shared->held;
    }
    alive->setLevels(std::move(copy));
  }
}

std::shared_ptr<ChannelMeter> ChannelMeter::make(const DeviceCatalog& catalog, platform::async::Executor main,
                                                 platform::Clock& clock, std::function<void(std::string_view)> log) {
  return std::shared_ptr<ChannelMeter>(new ChannelMeter(catalog, std::move(main), clock, std::move(log)));
}

void ChannelMeter::start(const std::string& uid, const std::string& name) {
  stop();
  const auto entry = catalog_.entry(uid);
  if (!entry) {
    setProblem(name + " isn't connected.");
    return;
  }
  {
    std::lock_guard lock(shared_->lock);
    shared_->reset();
  }
  setProblem(std::nullopt);
  const auto generation = generation_;
  log_("AUDIO: measuring every input of " + uid + " for the input chooser");
  std::weak_ptr<ChannelMeter> weak = weak_from_this();
  ++*inFlight_;
  platform::async::Executor::pool().post([weak, device = *entry, shared = shared_, generation, name, main = main_,
                                          catalog = &catalog_, inFlight = inFlight_] {
    auto opened = MultiChannelTap::open(*catalog, device, shared);
    std::expected<std::shared_ptr<MultiChannelTap>, AudioEngineError> tap =
        opened ? std::expected<std::shared_ptr<MultiChannelTap>, AudioEngineError>(std::shared_ptr(std::move(*opened)))
               : std::unexpected(opened.error());
    main.post([weak, generation, name, tap = std::move(tap), inFlight]() mutable {
      if (auto meter = weak.lock()) {
        meter->opened(generation, name, std::move(tap));
      } else if (tap) {
        closeInBackground(std::move(*tap), inFlight);
      }
      --*inFlight;
    });
  });
}

void ChannelMeter::opened(std::int64_t generation, const std::string& name,
                          std::expected<std::shared_ptr<MultiChannelTap>, AudioEngineError> tap) {
  if (generation != generation_) {  // stopped or restarted meanwhile
    if (tap) closeInBackground(std::move(*tap), inFlight_);
    return;
  }
  if (!tap) {
    setProblem("Couldn't open " + name + ": " + tap.error().description());
    return;
  }
  tap_ = std::move(*tap);
  poll_ = platform::async::spawn(main_, pollLevels(weak_from_this(), shared_, &clock_));
}

void ChannelMeter::stop() {
  ++generation_;
  if (poll_) poll_->cancel();
  poll_.reset();
  if (tap_) closeInBackground(std::move(tap_), inFlight_);
  tap_.reset();
}

void ChannelMeter::setLevels(std::vector<float> levels) {
  if (levels == levels_) return;
  levels_ = std::move(levels);
  if (changed_) changed_();
}

void ChannelMeter::setProblem(std::optional<std::string> problem) {
  if (problem == problem_) return;
  problem_ = std::move(problem);
  if (changed_) changed_();
}

}  // namespace tamsel::app::capture
