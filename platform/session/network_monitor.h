#pragma once
// Whether the network path is metered (a mobile or tethered connection), as the system's network
// monitor says: GIO's GNetworkMonitor "network-metered", or a settable twin for tests.
#include <functional>
#include <memory>
#include <mutex>

namespace tamsel::platform::session {

class NetworkMonitor {
 public:
  virtual ~NetworkMonitor() = default;
  // Calls `changed` with the current answer soon, then on each change, from the monitor's own thread
  // (or, for the twin, the setter's). Started once.
  virtual void start(std::function<void(bool metered)> changed) = 0;
};

// GNetworkMonitor on a private GLib main context and thread; a path it cannot read is unmetered.
std::unique_ptr<NetworkMonitor> makeGioNetworkMonitor();

class SettableNetworkMonitor final : public NetworkMonitor {
 public:
  void start(std::function<void(bool)> changed) override;
  void set(bool metered);

 private:
  std::mutex mutex_;
  bool metered_ = false;
  std::function<void(bool)> changed_;
};

}  // namespace tamsel::platform::session
