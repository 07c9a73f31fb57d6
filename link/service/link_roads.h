#pragma once
// The link service's real roads: the node's secret in the keychain, the device directory over the
// cloud key-value store, the link library's node with its listener, and the Bonjour advertiser.
#include <functional>
#include <memory>

#include "link/service/link_service.h"
#include "link/transport/link_bonjour.h"
#include "platform/cloud_kv/cloud_kv.h"
#include "platform/keychain/keychain.h"
#include "platform/net/service_discovery.h"

namespace tamsel::link {

struct MacLinkRoadsSetup {
  // Asked at each secret load (the application makes its keychain after the runtime).
  std::function<platform::keychain::Keychain*()> keychain;
  std::shared_ptr<platform::CloudKeyValueStore> cloud;
  std::shared_ptr<platform::net::ServiceDiscovery> discovery;
  LinkLog log;
};

LinkRoads libraryRoads(MacLinkRoadsSetup setup);

}  // namespace tamsel::link
