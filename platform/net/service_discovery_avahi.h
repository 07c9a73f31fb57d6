#pragma once
// DNS service discovery through avahi-daemon (libavahi-client on the system bus). Avahi's threaded
// poll is the one thread this layer starts; handlers run on it. The client connects on first use
// and again on later uses while no daemon has answered: without a running avahi-daemon or system
// bus, registering fails with Avahi's error number and browsing reports a failed state.
// A handler must not destroy the browser it belongs to.
#include <memory>

#include "platform/net/service_discovery.h"

namespace tamsel::platform::net {

class AvahiServiceDiscovery final : public ServiceDiscovery {
 public:
  AvahiServiceDiscovery();
  ~AvahiServiceDiscovery() override;  // Avahi's poll stops when the last advertisement and browser are gone too

  std::expected<std::unique_ptr<ServiceAdvertisement>, NetError> advertise(const ServiceRegistration& registration) override;
  std::unique_ptr<ServiceBrowser> browse(const std::string& type, BrowseHandlers handlers) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tamsel::platform::net
