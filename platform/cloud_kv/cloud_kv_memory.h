#pragma once
// The in-memory twin of the cloud store: a network of devices around one server, each device a
// CloudKeyValueStore with its own replica, queue and notices. Messages between a device and the
// server take the device's delay on the network's clock (plus a seeded random jitter, which
// reorders them); a partitioned device's messages wait until it is healed, in both directions.
// The server keeps the winning record of every key and sends each new winner to the other
// devices; a device that joins gets what the server holds as one initial-sync notice.
//
// Tests advance the clock (a ManualClock) and then call settle(), which returns once every
// message that has come due and every notice it led to has been handled.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/cloud_kv/cloud_kv.h"
#include "platform/os/clock.h"

namespace tamsel::platform {

struct MemoryCloudDeviceOptions {
  Clock::Duration delay{};  // each way, between the device and the server
  bool signedIn = true;     // false: no account, the device keeps to its replica
};

class MemoryCloudNetwork {
 public:
  explicit MemoryCloudNetwork(Clock& clock);
  ~MemoryCloudNetwork();
  MemoryCloudNetwork(const MemoryCloudNetwork&) = delete;
  MemoryCloudNetwork& operator=(const MemoryCloudNetwork&) = delete;

  // A new device; its device id is `name` (the tie-break of equal versions compares names).
  std::shared_ptr<CloudKeyValueStore> addDevice(std::string name, MemoryCloudDeviceOptions options = {});
  void setDelay(std::string_view device, Clock::Duration delay);
  // Each message takes up to `jitter` more, drawn from a generator seeded with `seed`.
  void setJitter(Clock::Duration jitter, std::uint32_t seed);
  void partition(std::string_view device);
  void heal(std::string_view device);

  // Waits until all work that has come due is done (messages, merges, notices).
  void settle();
  // What the server holds (removed keys left out).
  DefaultsDictionary serverValues() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::platform
