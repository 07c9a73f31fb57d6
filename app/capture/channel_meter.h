#pragma once
// The input chooser's meter: every input of one device measured at once through a
// MultiChannelTap built off the main thread, the per-channel levels (dB) published to the views
// every 50 ms, a problem text when the device is missing ("<name> isn't connected.") or cannot be
// opened ("Couldn't open <name>: <error>"), and the tap closed again off the main thread.
//
// Threads: start, stop and the observed fields are main-thread only; the generation counter orders
// starts and stops there without a lock (a start that completes after a later stop or start is
// discarded and its tap closed). The owner calls stop() before letting the meter go.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/capture/multi_channel_tap.h"
#include "platform/async/executor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"

namespace tamsel::app::capture {

class ChannelMeter : public std::enable_shared_from_this<ChannelMeter> {
 public:
  static constexpr auto pollInterval = std::chrono::milliseconds(50);

  // `main` runs the meter's main-thread work; `clock` times the poll; `log` writes the text log.
  static std::shared_ptr<ChannelMeter> make(const DeviceCatalog& catalog, platform::async::Executor main,
                                            platform::Clock& clock, std::function<void(std::string_view)> log);

  void start(const std::string& uid, const std::string& name);
  void stop();

  const std::vector<float>& levels() const { return levels_; }
  const std::optional<std::string>& problem() const { return problem_; }
  // Called on the main thread whenever levels() or problem() change.
  void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }
  bool measuring() const { return tap_ != nullptr; }
  // No open or close of a tap still runs off the main thread: what an owner waits for before the
  // catalog goes (the work uses it).
  bool settled() const { return inFlight_->load() == 0; }

 private:
  ChannelMeter(const DeviceCatalog& catalog, platform::async::Executor main, platform::Clock& clock,
               std::function<void(std::string_view)> log)
      : catalog_(catalog), main_(std::move(main)), clock_(clock), log_(std::move(log)) {}
  // Copies the render thread's record into the meter every 50 ms until cancelled.
  static platform::async::Async<void> pollLevels(std::weak_ptr<ChannelMeter> meter, std::shared_ptr<ChannelLevels> shared,
                                                 platform::Clock* clock);
  void opened(std::int64_t generation, const std::string& name,
              std::expected<std::shared_ptr<MultiChannelTap>, AudioEngineError> tap);
  void setLevels(std::vector<float> levels);
  void setProblem(std::optional<std::string> problem);

  const DeviceCatalog& catalog_;
  platform::async::Executor main_;
  platform::Clock& clock_;
  std::function<void(std::string_view)> log_;
  std::function<void()> changed_;

  std::vector<float> levels_;
  std::optional<std::string> problem_;
  std::shared_ptr<MultiChannelTap> tap_;
  std::shared_ptr<ChannelLevels> shared_ = std::make_shared<ChannelLevels>();
  std::optional<platform::async::Task<void>> poll_;
  std::int64_t generation_ = 0;
  std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tamsel::app::capture
