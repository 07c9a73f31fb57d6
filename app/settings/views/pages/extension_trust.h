#pragma once
// ExtensionTrust: the application's holder of what the browser-extension caption channel needs, this
// machine's device key (the P-256 signer that proves the caption server's identity in the trust
// handshake) and the list of extension public keys allowed to connect. The key is made once and kept
// in the keychain under "extension_device_key" ("sw:" + Base64 of the raw scalar: Linux has no secure
// element, so a stored "se:" key is unusable here); the list is "extension-keys.json" in the key
// folder, refreshed from "authorized-extensions" beside it (one Base64 public key a line, written by
// whoever authorises an extension on this machine; read only when it is a plain file of this user
// that no one else may write).
//
// Made once, by the browser-tab caption start-up, which is its only user; read-only afterwards. The
// list is guarded by its AuthorizedKeys actor, whose save and fetch run on that actor.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "common/keychain/keychain_store.h"
#include "tab-captions/trust/authorized_keys.h"
#include "tab-captions/trust/trust_signer.h"

namespace tamsel::app::settings_pages {

class ExtensionTrust {
 public:
  static constexpr std::string_view deviceKeyAccount = "extension_device_key";
  static constexpr std::string_view keyListFile = "extension-keys.json";
  static constexpr std::string_view sourceFile = "authorized-extensions";

  struct Surroundings {
    const common::KeychainStore& keychain;
    std::filesystem::path folder;                     // the key list's folder, made when first saved
    std::function<void(std::string_view)> textLog;    // "APP" lines
    tab_captions::AuthorizedKeys::Now now;            // the wall clock
    tab_captions::AuthorizedKeys::Policy policy = {};
  };

  // Reads or makes the device key and reads the stored list, synchronously.
  explicit ExtensionTrust(Surroundings surroundings);

  // The key folder of this build: userDataFolder()/<application id>; none without a data folder.
  static std::optional<std::filesystem::path> defaultFolder();

  const std::shared_ptr<const tab_captions::SoftwareSigner>& device() const { return device_; }
  tab_captions::AuthorizedKeys& keys() const { return *keys_; }
  // The shared list, for callers that hand its operations to other threads.
  const std::shared_ptr<tab_captions::AuthorizedKeys>& sharedKeys() const { return keys_; }

 private:
  std::shared_ptr<const tab_captions::SoftwareSigner> device_;
  std::shared_ptr<tab_captions::AuthorizedKeys> keys_;
};

}  // namespace tamsel::app::settings_pages
