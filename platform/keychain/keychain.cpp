#include "platform/keychain/keychain.h"

#include "platform/keychain/keychain_file.h"
#include "platform/keychain/keychain_secret.h"
#include "platform/keychain/keychain_log.h"
#include "platform/session/session_bus.h"

namespace tamsel::platform::keychain {

std::unique_ptr<Keychain> makeKeychain(const std::filesystem::path& fileFolder, Clock& clock,
                                       Clock::Duration timeout) {
  const Logger& log = keychainLog();
  auto file = std::make_unique<FileKeychain>(fileFolder);
  // Without a bus address GLib would try X11 autolaunch; the file serves at once instead.
  if (auto address = session::SessionBus::sessionAddress(); !address) {
    log.info("keychain: file " + file->path().string() + " (" + address.error().description() + ")");
    return file;
  }
  if (auto probed = SecretServiceKeychain::probe(clock, timeout); !probed) {
    log.info("keychain: file " + file->path().string() + " (" + probed.error().description() + ")");
    return file;
  }
  log.info("keychain: secret service");
  return std::make_unique<SecretServiceKeychain>(std::move(file), clock, timeout);
}

}  // namespace tamsel::platform::keychain
