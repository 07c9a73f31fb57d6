#pragma once
// Finds the inputs of the user's priority list that are online yet deliver digital silence: each
// check opens every other eligible device in turn with a tap of its own, listens 1.5 s and records
// the devices that gave at least 6 blocks whose every sample was exactly zero. The device in use,
// Bluetooth and Continuity Camera devices and phones are never opened. A check starts at most once
// per 20 s (counted from the previous start) and never while one runs.
//
// Threads: check() and the observed fields are main-thread only; the measurement runs on one
// background task, one device at a time.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/capture/device_catalog.h"
#include "app/capture/input_device_list.h"
#include "platform/async/async.h"
#include "platform/async/executor.h"
#include "platform/os/clock.h"

namespace tamsel::app::capture {

class SilentInputs : public std::enable_shared_from_this<SilentInputs> {
 public:
  static constexpr auto listenTime = std::chrono::milliseconds(1500);
  static constexpr auto checkInterval = std::chrono::seconds(20);
  static constexpr std::int64_t minimumBuffers = 6;

  static std::shared_ptr<SilentInputs> make(const DeviceCatalog& catalog, platform::async::Executor main,
                                            platform::Clock& clock, std::function<void(std::string_view)> log);

  void check(const InputDeviceState& state);

  const std::set<std::string>& silent() const { return silent_; }
  bool checking() const { return checking_; }
  bool showSilent() const { return showSilent_; }
  void setShowSilent(bool show);
  // Called on the main thread whenever silent(), checking() or showSilent() change.
  void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

 private:
  SilentInputs(const DeviceCatalog& catalog, platform::async::Executor main, platform::Clock& clock,
               std::function<void(std::string_view)> log)
      : catalog_(catalog), main_(std::move(main)), clock_(clock), log_(std::move(log)) {}
  struct Measurement {
    const DeviceCatalog* catalog;
    platform::Clock* clock;
    std::vector<std::string> uids;
  };
  // One device after another, off the main thread; answers the silent ones.
  static platform::async::Async<std::set<std::string>> measure(Measurement job);
  // The measurement, then its result stored on the main thread.
  static platform::async::Async<void> run(std::weak_ptr<SilentInputs> record, Measurement job,
                                          platform::async::Executor main);
  void finished(std::set<std::string> silent, std::size_t checked);
  void notify() const {
    if (changed_) changed_();
  }

  const DeviceCatalog& catalog_;
  platform::async::Executor main_;
  platform::Clock& clock_;
  std::function<void(std::string_view)> log_;
  std::function<void()> changed_;

  std::set<std::string> silent_;
  bool checking_ = false;
  bool showSilent_ = false;
  std::optional<platform::Clock::Instant> lastCheck_;  // none: the distant past
};

}  // namespace tamsel::app::capture
