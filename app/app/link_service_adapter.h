#pragma once
// The runtime's link service in this program: MacLinkService over a QwenMacLinkEngine, with the
// reports' recorder and the player's streaming settings handed in as functions (link/ sees nothing
// of app/ or player/), the library's node, the device directory over the cloud store, the node's
// secret in the keychain and Bonjour through Avahi.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/runtime/link_service.h"
#include "engine/packs/registry/pack_registry.h"
#include "link/service/link_service.h"
#include "platform/async/main_actor.h"
#include "platform/cloud_kv/cloud_kv.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"
#include "platform/keychain/keychain.h"

namespace tamsel::app {

class LinkServiceAdapter final : public LinkService {
 public:
  struct Surroundings {
    platform::async::MainActor& main;
    std::shared_ptr<platform::UserDefaults> standard;
    std::shared_ptr<platform::CloudKeyValueStore> cloud;
    // Asked when the node's secret is first needed (the program makes its keychain after the runtime).
    std::function<platform::keychain::Keychain*()> keychain;
    // DictationRecorder::abandon.
    std::function<void(const std::string& key, bool ended)> abandonRecording;
    std::function<void(std::string_view)> textLog;
  };

  explicit LinkServiceAdapter(Surroundings surroundings);
  void attach(RuntimeEngine& engine) override;
  void stop() override;
  // None before attach, or when the runtime's engine is not the speech engine.
  const std::shared_ptr<link::MacLinkService>& service() const { return service_; }

  // The host's name; "Computer" when it has none.
  static std::string macName();

 private:
  Surroundings surroundings_;
  platform::HttpClient registryClient_;
  engine::MLXPackStore::Network registryNetwork_;
  std::shared_ptr<link::MacLinkService> service_;
};

}  // namespace tamsel::app
