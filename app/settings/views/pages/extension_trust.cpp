#include "app/settings/views/pages/extension_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/tamsel_identity.h"
#include "platform/base/private_files.h"
#include "platform/base/file.h"
#include "platform/os/user_folders.h"
#include "tab-captions/trust/trust_store_text.h"

namespace tamsel::app::settings_pages {

using tab_captions::AuthorizedKeys;
using tab_captions::SoftwareSigner;

namespace {

// The stored key when it can be used here, else a new one stored in its place.
std::shared_ptr<const SoftwareSigner> loadOrCreateDeviceKey(const common::KeychainStore& keychain,
                                                            const std::function<void(std::string_view)>& textLog) {
  if (auto stored = keychain.get(ExtensionTrust::deviceKeyAccount)) {
    if (auto signer = tab_captions::deviceKeyFromStored(*stored)) return std::make_shared<const SoftwareSigner>(std::move(*signer));
    textLog("EXTENSION TRUST the stored device key is unusable here; making a new one");
  }
  SoftwareSigner signer(platform::P256PrivateKey::generate());
  // A key that could not be stored still serves this run; the next launch makes another.
  (void)keychain.set(tab_captions::storedDeviceKey(signer), ExtensionTrust::deviceKeyAccount);
  textLog("EXTENSION TRUST new software device key (no Secure Enclave)");
  return std::make_shared<const SoftwareSigner>(std::move(signer));
}

AuthorizedKeys::Snapshot readSnapshot(const std::filesystem::path& path) {
  auto text = platform::readFileText(path, platform::file_limits::document);
  if (!text) return {};
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded()) return {};
  auto snapshot = AuthorizedKeys::Snapshot::fromJSON(json);
  return snapshot ? std::move(*snapshot) : AuthorizedKeys::Snapshot{};
}

void saveSnapshot(const std::filesystem::path& folder, const AuthorizedKeys::Snapshot& snapshot,
                  const std::function<void(std::string_view)>& textLog) {
  if (auto made = platform::makePrivateFolder(folder); !made) {
    textLog("EXTENSION TRUST could not save the key list: " + made.error().description());
    return;
  }
  auto written = platform::writePrivateFile(folder / ExtensionTrust::keyListFile, snapshot.toJSON().dump());
  if (!written) textLog("EXTENSION TRUST could not save the key list: " + written.error().description());
}

// The keys listed in `path`; offline when the file is absent, cannot be read, is a link, another
// user's or writable by others, or holds a line that is no public key (the last list then stays in force for its grace period, as after a failed fetch).
AuthorizedKeys::Fetched readAuthorizedExtensions(const std::filesystem::path& path,
                                                const std::function<void(std::string_view)>& textLog) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return AuthorizedKeys::Fetched::offline();
  // What it lists is admitted to the microphone's words: only a plain file of this user that nobody
  // else may write is read.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    textLog("EXTENSION TRUST ignoring " + path.string() +
            ": not a file of this user that only this user may write");
    return AuthorizedKeys::Fetched::offline();
  }
  auto text = platform::readFileText(path, platform::file_limits::document);
  if (!text) {
    textLog("EXTENSION TRUST could not read the authorised extensions: " + text.error().description());
    return AuthorizedKeys::Fetched::offline();
  }
  auto keys = tab_captions::parseAuthorizedKeyLines(*text);
  if (!keys) {
    textLog("EXTENSION TRUST line " + std::to_string(keys.error()) + " of " + path.string() +
            " is no public key; the list stays as it was");
    return AuthorizedKeys::Fetched::offline();
  }
  return AuthorizedKeys::Fetched::list(std::move(*keys));
}

// A coroutine of its own, so that its frame holds its arguments rather than a closure's.
platform::async::Async<AuthorizedKeys::Fetched> fetchAuthorizedExtensions(std::filesystem::path path,
                                                                         std::function<void(std::string_view)> textLog) {
  co_return readAuthorizedExtensions(path, textLog);
}

}  // namespace

ExtensionTrust::ExtensionTrust(Surroundings surroundings) {
  device_ = loadOrCreateDeviceKey(surroundings.keychain, surroundings.textLog);
  const auto folder = surroundings.folder;
  auto log = surroundings.textLog;
  keys_ = std::make_shared<AuthorizedKeys>(
      readSnapshot(folder / keyListFile), surroundings.policy, std::move(surroundings.now),
      [folder, log](const AuthorizedKeys::Snapshot& snapshot) { saveSnapshot(folder, snapshot, log); },
      [path = folder / sourceFile, log] { return fetchAuthorizedExtensions(path, log); });
}

std::optional<std::filesystem::path> ExtensionTrust::defaultFolder() {
  auto data = platform::userDataFolder();
  if (!data) return std::nullopt;
  const std::string& id = common::TamselIdentity::appBundleID();
  return *data / (id.empty() ? std::string("org.tamsel") : id);
}

}  // namespace tamsel::app::settings_pages
