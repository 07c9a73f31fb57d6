#include "app/capture/silent_inputs.h"

#include "app/capture/multi_channel_tap.h"
#include "platform/async/sleep.h"
#include "platform/async/task.h"

namespace tamsel::app::capture {

namespace {

bool eligible(const PriorityListDevice& candidate, const std::optional<std::string>& active) {
  const auto& device = candidate.device;
  if (!candidate.isOnline) return false;
  if (active && device.uid == *active) return false;  // never opened a second time
  if (device.transport == AudioTransport::bluetooth || device.transport == AudioTransport::continuityCamera) return false;
  return !device.modelUID || device.modelUID->find("iPhone") == std::string::npos;
}

}  // namespace

platform::async::Async<std::set<std::string>> SilentInputs::measure(Measurement job) {
  std::set<std::string> silent;
  for (const auto& uid : job.uids) {
    const auto entry = job.catalog->entry(uid);
    if (!entry) continue;
    auto levels = std::make_shared<ChannelLevels>();
    auto tap = MultiChannelTap::open(*job.catalog, *entry, levels);
    if (!tap) continue;
    auto listening = platform::async::sleep(listenTime, *job.clock);
    (void)co_await listening;  // a cancelled sleep still evaluates the device
    (*tap)->close();
    std::lock_guard lock(levels->lock);
    if (levels->buffers >= minimumBuffers && levels->loudest == 0) silent.insert(uid);
  }
  co_return silent;
}

platform::async::Async<void> SilentInputs::run(std::weak_ptr<SilentInputs> record, Measurement job,
                                               platform::async::Executor main) {
  const auto count = job.uids.size();
  auto measuring = measure(std::move(job));
  auto silent = co_await measuring;
  platform::async::Hop toMain(main);
  co_await toMain;
  if (auto alive = record.lock()) alive->finished(std::move(silent), count);
}

std::shared_ptr<SilentInputs> SilentInputs::make(const DeviceCatalog& catalog, platform::async::Executor main,
                                                 platform::Clock& clock, std::function<void(std::string_view)> log) {
  return std::shared_ptr<SilentInputs>(new SilentInputs(catalog, std::move(main), clock, std::move(log)));
}

void SilentInputs::check(const InputDeviceState& state) {
  if (checking_) return;
  const auto now = clock_.now();
  if (lastCheck_ && now - *lastCheck_ <= checkInterval) return;
  Measurement job{&catalog_, &clock_, {}};
  const auto active = state.activeInputDeviceUID();
  for (const auto& candidate : state.priorityListDevices())
    if (eligible(candidate, active)) job.uids.push_back(candidate.device.uid);
  checking_ = true;
  lastCheck_ = now;
  notify();
  platform::async::spawn(platform::async::Executor::pool(), run(weak_from_this(), std::move(job), main_));
}

void SilentInputs::finished(std::set<std::string> silent, std::size_t checked) {
  const auto found = silent.size();
  silent_ = std::move(silent);
  checking_ = false;
  notify();
  log_("AUDIO: silence check: " + std::to_string(found) + " of " + std::to_string(checked) + " inputs silent");
}

void SilentInputs::setShowSilent(bool show) {
  if (show == showSilent_) return;
  showSilent_ = show;
  notify();
}

}  // namespace tamsel::app::capture
