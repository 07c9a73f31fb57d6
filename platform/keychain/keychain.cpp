#include "platform/keychain/keychain.h"

#include "platform/keychain/keychain_file.h"
#include "platform/keychain/keychain_log.h"
#include "platform/keychain/keychain_secret.h"
#include "platform/keychain/keychain_split.h"
#include "platform/session/session_bus.h"

namespace tamsel::platform::keychain {

std::unique_ptr<Keychain> makeKeychain(const std::filesystem::path& fileFolder, Clock& clock, Clock::Duration timeout,
                                       KeychainKinds kinds) {
  const Logger& log = keychainLog();
  auto file = std::make_unique<FileKeychain>(fileFolder);
  const auto withoutService = [&](const std::string& why) {
    log.info("keychain: program keys in the file " + file->path().string() + ", the user's secrets for this run only (" +
             why + ")");
    return std::make_unique<SplitKeychain>(nullptr, std::move(file), std::move(kinds));
  };
  // Without a bus address GLib would try X11 autolaunch; the answer is known at once instead.
  if (auto address = session::SessionBus::sessionAddress(); !address) return withoutService(address.error().description());
  if (auto probed = SecretServiceKeychain::probe(clock, timeout); !probed) return withoutService(probed.error().description());
  log.info("keychain: secret service");
  auto service = std::make_unique<SecretServiceKeychain>(std::make_unique<FileKeychain>(fileFolder), clock, timeout);
  return std::make_unique<SplitKeychain>(std::move(service), std::move(file), std::move(kinds));
}

}  // namespace tamsel::platform::keychain
