#include "platform/net/service_discovery_memory.h"

#include <cerrno>

namespace tamsel::platform::net {

struct ServiceNetwork::Watcher {
  std::string type;
  BrowseHandlers handlers;
  std::recursive_mutex delivering;  // one delivery at a time; a handler may change the network
  bool running = true;              // under `delivering`

  // Reads the set while delivering, so that a later delivery never shows an older set.
  void deliver(const ServiceNetwork& network) {
    std::lock_guard lock(delivering);
    if (running && handlers.onResults) handlers.onResults(network.services(type));
  }
};

namespace {

class MemoryBrowser final : public ServiceBrowser {
 public:
  explicit MemoryBrowser(std::shared_ptr<ServiceNetwork::Watcher> watcher) : watcher_(std::move(watcher)) {}
  ~MemoryBrowser() override {
    std::lock_guard lock(watcher_->delivering);
    watcher_->running = false;
  }

 private:
  std::shared_ptr<ServiceNetwork::Watcher> watcher_;
};

}  // namespace

class MemoryAdvertisement final : public ServiceAdvertisement {
 public:
  MemoryAdvertisement(std::shared_ptr<ServiceNetwork> network, std::uint64_t id) : network_(std::move(network)), id_(id) {}
  ~MemoryAdvertisement() override { network_->remove(id_); }
  std::expected<void, NetError> replace(const ServiceRegistration& registration) override {
    return network_->update(id_, registration);
  }

 private:
  std::shared_ptr<ServiceNetwork> network_;
  std::uint64_t id_;
};

std::vector<ServiceRecord> ServiceNetwork::services(const std::string& type) const {
  std::lock_guard lock(mutex_);
  return servicesLocked(type);
}

std::vector<ServiceRecord> ServiceNetwork::servicesLocked(const std::string& type) const {
  std::vector<ServiceRecord> found;
  for (const auto& [id, registration] : registrations_) {
    if (registration.type == type) found.push_back(ServiceRecord{registration.name, registration.type, "local", registration.txt});
  }
  return found;
}

// Two services of one type and name would be one name on the network; DNS-SD refuses the second.
std::optional<NetError> ServiceNetwork::collisionLocked(const ServiceRegistration& registration, std::uint64_t except) const {
  if (auto entries = txtEntries(registration.txt); !entries) return entries.error();
  for (const auto& [id, other] : registrations_) {
    if (id != except && other.type == registration.type && other.name == registration.name) {
      return NetError{"register", registration.name, EEXIST, "name in use"};
    }
  }
  return std::nullopt;
}

std::expected<std::uint64_t, NetError> ServiceNetwork::add(const ServiceRegistration& registration) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    if (auto collision = collisionLocked(registration, 0)) return std::unexpected(*collision);
    id = nextId_++;
    registrations_.emplace(id, registration);
  }
  announce(registration.type);
  return id;
}

std::expected<void, NetError> ServiceNetwork::update(std::uint64_t id, const ServiceRegistration& registration) {
  std::string type;
  {
    std::lock_guard lock(mutex_);
    auto found = registrations_.find(id);
    if (found == registrations_.end()) return std::unexpected(NetError{"replace", registration.name, ENOENT, "not registered"});
    ServiceRegistration replaced = registration;
    replaced.type = found->second.type;
    if (auto collision = collisionLocked(replaced, id)) return std::unexpected(*collision);
    found->second = std::move(replaced);
    type = found->second.type;
  }
  announce(type);
  return {};
}

void ServiceNetwork::remove(std::uint64_t id) {
  std::string type;
  {
    std::lock_guard lock(mutex_);
    auto found = registrations_.find(id);
    if (found == registrations_.end()) return;
    type = found->second.type;
    registrations_.erase(found);
  }
  announce(type);
}

void ServiceNetwork::watch(const std::shared_ptr<Watcher>& watcher) {
  {
    std::lock_guard lock(mutex_);
    watchers_.push_back(watcher);
  }
  {
    std::lock_guard lock(watcher->delivering);
    if (watcher->handlers.onState) watcher->handlers.onState(BrowseState{BrowseState::Kind::ready, std::nullopt});
  }
  announce(watcher->type);
}

void ServiceNetwork::announce(const std::string& type) {
  std::vector<std::shared_ptr<Watcher>> targets;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(watchers_, [](const std::weak_ptr<Watcher>& watcher) { return watcher.expired(); });
    for (const auto& weak : watchers_) {
      if (auto watcher = weak.lock(); watcher && watcher->type == type) targets.push_back(watcher);
    }
  }
  for (const auto& watcher : targets) watcher->deliver(*this);
}

std::expected<std::unique_ptr<ServiceAdvertisement>, NetError> MemoryServiceDiscovery::advertise(const ServiceRegistration& registration) {
  auto id = network_->add(registration);
  if (!id) return std::unexpected(id.error());
  return std::make_unique<MemoryAdvertisement>(network_, *id);
}

std::unique_ptr<ServiceBrowser> MemoryServiceDiscovery::browse(const std::string& type, BrowseHandlers handlers) {
  auto watcher = std::make_shared<ServiceNetwork::Watcher>();
  watcher->type = type;
  watcher->handlers = std::move(handlers);
  network_->watch(watcher);
  return std::make_unique<MemoryBrowser>(std::move(watcher));
}

}  // namespace tamsel::platform::net
