#pragma once
// The in-memory twin of DNS service discovery: one ServiceNetwork shared by the advertisers and
// browsers of a test. Every change reaches the browsers of its type at once, on the changing thread.
// Lock order: a browser's delivery lock, then the network's; handlers run under the first only, so
// that they may change the network (a nested delivery to the same browser runs inside).
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/service_discovery.h"

namespace tamsel::platform::net {

class ServiceNetwork : public std::enable_shared_from_this<ServiceNetwork> {
 public:
  static std::shared_ptr<ServiceNetwork> make() { return std::shared_ptr<ServiceNetwork>(new ServiceNetwork); }
  // What a browser of `type` sees now, in registration order.
  std::vector<ServiceRecord> services(const std::string& type) const;

  struct Watcher;  // one browser's handlers and whether it still runs

 private:
  friend class MemoryServiceDiscovery;
  friend class MemoryAdvertisement;
  ServiceNetwork() = default;

  std::expected<std::uint64_t, NetError> add(const ServiceRegistration& registration);
  std::expected<void, NetError> update(std::uint64_t id, const ServiceRegistration& registration);
  void remove(std::uint64_t id);
  void watch(const std::shared_ptr<Watcher>& watcher);
  // Tells the browsers of `type` the current set.
  void announce(const std::string& type);
  std::vector<ServiceRecord> servicesLocked(const std::string& type) const;
  std::optional<NetError> collisionLocked(const ServiceRegistration& registration, std::uint64_t except) const;

  mutable std::mutex mutex_;  // guards everything below; never held while a handler runs
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, ServiceRegistration> registrations_;
  std::vector<std::weak_ptr<Watcher>> watchers_;
};

class MemoryServiceDiscovery final : public ServiceDiscovery {
 public:
  explicit MemoryServiceDiscovery(std::shared_ptr<ServiceNetwork> network) : network_(std::move(network)) {}
  std::expected<std::unique_ptr<ServiceAdvertisement>, NetError> advertise(const ServiceRegistration& registration) override;
  std::unique_ptr<ServiceBrowser> browse(const std::string& type, BrowseHandlers handlers) override;

 private:
  std::shared_ptr<ServiceNetwork> network_;
};

}  // namespace tamsel::platform::net
