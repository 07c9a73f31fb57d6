#include "platform/cloud_kv/cloud_kv_memory.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "platform/async/serial_queue.h"
#include "platform/base/check.h"
#include "platform/cloud_kv/cloud_replica.h"
#include "platform/cloud_kv/cloud_store_support.h"

namespace tamsel::platform {
namespace {

using Reason = CloudStoreChange::Reason;
struct Device;

}  // namespace

// Lock order: a device's mutex and the network's mutex are never held together; work counting
// (workMutex) is taken alone.
struct MemoryCloudNetwork::State : std::enable_shared_from_this<MemoryCloudNetwork::State> {
  explicit State(Clock& clock) : clock(clock) {}

  // Runs `task` on `queue`, counted until it is done.
  void run(const SerialQueue& queue, std::function<void()> task) {
    begin();
    queue.async([self = shared_from_this(), task = std::move(task)] {
      task();
      self->end();
    });
  }
  void begin() {
    std::lock_guard lock(workMutex);
    ++inflight;
  }
  void end() {
    std::lock_guard lock(workMutex);
    if (--inflight == 0) idle.notify_all();
  }

  // A message between `device` and the server: `arrive` runs on the network's queue after the
  // device's delay. While the device is cut off, what it sends waits for healing; what it would
  // receive is dropped, and healing sends it the server's whole state instead (as a device that
  // reconnects asks for what it missed).
  void transmit(const std::string& device, bool toDevice, std::function<void()> arrive) {
    Clock::Instant deadline;
    {
      std::lock_guard lock(mutex);
      auto delay = delays[device];
      if (jitter.count() > 0) {
        delay += Clock::Duration(std::uniform_int_distribution<Clock::Duration::rep>(0, jitter.count() - 1)(random));
      }
      deadline = clock.now() + delay;
    }
    // A message already due counts as work at once, so that settle() waits for it.
    const bool due = deadline <= clock.now();
    if (due) begin();
    clock.wakeAt(deadline, [weak = weak_from_this(), device, toDevice, arrive = std::move(arrive), due]() mutable {
      auto self = weak.lock();
      if (!self) return;
      if (!due) self->begin();
      self->queue.async([self, device, toDevice, arrive = std::move(arrive)]() mutable {
        bool cut;
        {
          std::lock_guard lock(self->mutex);
          cut = self->partitioned.contains(device);
          if (cut && toDevice) self->missed.insert(device);
          if (cut && !toDevice) self->held[device].push_back(std::move(arrive));
        }
        if (!cut) arrive();
        self->end();
      });
    });
  }

  void toServer(const std::string& device, std::vector<CloudRecord> records);
  void toDevice(const std::string& device, std::vector<CloudRecord> records, Reason reason);

  Clock& clock;
  const SerialQueue queue{"org.tamsel.cloud-kv.network"};

  mutable std::mutex mutex;
  std::map<std::string, CloudRecord, std::less<>> server;
  std::map<std::string, std::weak_ptr<Device>, std::less<>> devices;
  std::map<std::string, Clock::Duration, std::less<>> delays;
  std::set<std::string, std::less<>> partitioned;
  std::map<std::string, std::vector<std::function<void()>>, std::less<>> held;  // sent while cut off
  std::set<std::string, std::less<>> missed;  // cut off devices that missed what the server sent
  Clock::Duration jitter{};
  std::mt19937 random{1};

  std::mutex workMutex;
  std::condition_variable idle;
  std::size_t inflight = 0;
};

namespace {

struct Device : std::enable_shared_from_this<Device> {
  Device(std::string name, std::shared_ptr<MemoryCloudNetwork::State> network, bool signedIn)
      : name(name), network(std::move(network)), signedIn(signedIn), queue("org.tamsel.cloud-kv." + name), replica(name) {}

  // Sends what the server lacks and may hold.
  void push() {
    if (!signedIn) return;
    std::vector<CloudRecord> records;
    {
      std::lock_guard lock(mutex);
      records = replica.pushable();
      for (const auto& record : records) replica.markPushed(record);
    }
    if (!records.empty()) network->toServer(name, std::move(records));
  }

  // Records from the server, on the device's queue.
  void receive(const std::vector<CloudRecord>& records, Reason reason) {
    std::vector<std::string> changed;
    bool answer;
    {
      std::lock_guard lock(mutex);
      for (const auto& record : records) {
        if (replica.absorb(record)) changed.push_back(record.key);
      }
      answer = !replica.pushable().empty();
    }
    if (answer) push();
    if (!changed.empty()) {
      std::sort(changed.begin(), changed.end());
      observers.tell(CloudStoreChange{reason, std::move(changed)});
    }
  }

  const std::string name;
  const std::shared_ptr<MemoryCloudNetwork::State> network;
  const bool signedIn;
  const SerialQueue queue;
  mutable std::mutex mutex;
  CloudReplica replica;
  CloudObservers observers;
};

class MemoryCloudStore final : public CloudKeyValueStore {
 public:
  explicit MemoryCloudStore(std::shared_ptr<Device> device) : device_(std::move(device)) {}

  std::optional<DefaultsValue> objectForKey(std::string_view key) const override {
    std::lock_guard lock(device_->mutex);
    const auto* value = device_->replica.value(key);
    return value ? std::optional<DefaultsValue>(*value) : std::nullopt;
  }
  DefaultsDictionary dictionaryRepresentation() const override {
    std::lock_guard lock(device_->mutex);
    return device_->replica.values();
  }
  void set(std::optional<DefaultsValue> value, std::string_view key) override {
    if (!acceptWrite(key, value)) return;
    CloudReplica::SetResult result;
    {
      std::lock_guard lock(device_->mutex);
      result = device_->replica.set(key, std::move(value));
    }
    if (result == CloudReplica::SetResult::overQuota) {
      device_->network->run(device_->queue, [device = device_, key = std::string(key)] {
        device->observers.tell(CloudStoreChange{Reason::quotaViolation, {key}});
      });
    }
    if (result != CloudReplica::SetResult::unchanged) device_->push();
  }
  bool synchronize() override {
    device_->push();
    return device_->signedIn;
  }
  std::optional<std::string> ubiquityIdentityToken() const override {
    return device_->signedIn ? std::optional<std::string>("memory-account") : std::nullopt;
  }
  void flush() override { device_->push(); }  // a memory replica has no file to write
  Observation addObserver(std::function<void(const CloudStoreChange&)> changed) override {
    return device_->observers.add(std::move(changed));
  }

 private:
  std::shared_ptr<Device> device_;
};

}  // namespace

void MemoryCloudNetwork::State::toServer(const std::string& device, std::vector<CloudRecord> records) {
  transmit(device, false, [weak = weak_from_this(), device, records = std::move(records)] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<CloudRecord> winners;
    std::vector<CloudRecord> answers;  // the server's own, where the device sent a loser
    std::vector<std::string> others;
    {
      std::lock_guard lock(self->mutex);
      for (const auto& record : records) {
        auto found = self->server.find(record.key);
        if (found == self->server.end() || record.beats(found->second)) {
          self->server.insert_or_assign(record.key, record);
          winners.push_back(record);
        } else if (!(found->second == record)) {
          answers.push_back(found->second);
        }
      }
      for (const auto& [name, weak] : self->devices) {
        if (name != device) others.push_back(name);
      }
    }
    if (!winners.empty()) {
      for (const auto& other : others) self->toDevice(other, winners, Reason::server);
    }
    if (!answers.empty()) self->toDevice(device, std::move(answers), Reason::server);
  });
}

void MemoryCloudNetwork::State::toDevice(const std::string& device, std::vector<CloudRecord> records, Reason reason) {
  transmit(device, true, [weak = weak_from_this(), device, records = std::move(records), reason] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<Device> target;
    {
      std::lock_guard lock(self->mutex);
      if (auto found = self->devices.find(device); found != self->devices.end()) target = found->second.lock();
    }
    if (!target || !target->signedIn) return;
    self->run(target->queue, [target, records, reason] { target->receive(records, reason); });
  });
}

MemoryCloudNetwork::MemoryCloudNetwork(Clock& clock) : state_(std::make_shared<State>(clock)) {}

MemoryCloudNetwork::~MemoryCloudNetwork() = default;

std::shared_ptr<CloudKeyValueStore> MemoryCloudNetwork::addDevice(std::string name, MemoryCloudDeviceOptions options) {
  auto device = std::make_shared<Device>(name, state_, options.signedIn);
  std::vector<CloudRecord> snapshot;
  {
    std::lock_guard lock(state_->mutex);
    TAMSEL_CHECK(!state_->devices.contains(name), "a second device named " + name);
    state_->devices.emplace(name, device);
    state_->delays[name] = options.delay;
    for (const auto& [key, record] : state_->server) snapshot.push_back(record);
  }
  if (options.signedIn) state_->toDevice(name, std::move(snapshot), Reason::initialSync);
  return std::make_shared<MemoryCloudStore>(std::move(device));
}

void MemoryCloudNetwork::setDelay(std::string_view device, Clock::Duration delay) {
  std::lock_guard lock(state_->mutex);
  state_->delays.insert_or_assign(std::string(device), delay);
}

void MemoryCloudNetwork::setJitter(Clock::Duration jitter, std::uint32_t seed) {
  std::lock_guard lock(state_->mutex);
  state_->jitter = jitter;
  state_->random.seed(seed);
}

void MemoryCloudNetwork::partition(std::string_view device) {
  std::lock_guard lock(state_->mutex);
  state_->partitioned.insert(std::string(device));
}

void MemoryCloudNetwork::heal(std::string_view device) {
  std::vector<std::function<void()>> waiting;
  std::optional<std::vector<CloudRecord>> snapshot;
  {
    std::lock_guard lock(state_->mutex);
    if (auto found = state_->partitioned.find(device); found != state_->partitioned.end()) state_->partitioned.erase(found);
    if (auto found = state_->held.find(device); found != state_->held.end()) {
      waiting = std::move(found->second);
      state_->held.erase(found);
    }
    if (auto found = state_->missed.find(device); found != state_->missed.end()) {
      state_->missed.erase(found);
      snapshot.emplace();
      for (const auto& [key, record] : state_->server) snapshot->push_back(record);
    }
  }
  // What waited travels now, taking the device's delay again.
  const std::string name(device);
  if (snapshot) state_->toDevice(name, std::move(*snapshot), Reason::server);
  for (auto& arrive : waiting) state_->transmit(name, false, std::move(arrive));
}

void MemoryCloudNetwork::settle() {
  std::unique_lock lock(state_->workMutex);
  state_->idle.wait(lock, [&] { return state_->inflight == 0; });
}

DefaultsDictionary MemoryCloudNetwork::serverValues() const {
  std::lock_guard lock(state_->mutex);
  DefaultsDictionary values;
  for (const auto& [key, record] : state_->server) {
    if (record.value) values.emplace(key, *record.value);
  }
  return values;
}

}  // namespace tamsel::platform
