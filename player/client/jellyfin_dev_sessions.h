#pragma once
// JellyfinDevSessions: for developer builds, one signed-in session per server host kept across
// launches without the accounts list, under an identity of their own (the machine's host name as
// the device, a device id kept in a file, version "0.1-dev"). Record files "jellyfin-<host>.json"
// (server and user id, mode 0600) and "jellyfin-device-id" live in the folder; tokens live in the
// keychain under a service of their own, so the accounts list never sees them. Everything runs on
// the caller's thread.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain/keychain.h"
#include "player/client/jellyfin_client.h"

namespace tamsel::player {

struct JellyfinDevSessionsError {
  std::string message{};
  std::string description() const { return message; }
};

class JellyfinDevSessions {
 public:
  static constexpr std::string_view tokenService = "org.tamsel.jellyfin.dev";

  // `folder`: defaultDirectory() in a program. `keychain` outlives this object; `session` carries
  // the requests of the sessions it loads.
  JellyfinDevSessions(std::filesystem::path folder, platform::keychain::Keychain& keychain, JellyfinURLSession session)
      : folder_(std::move(folder)), keychain_(keychain), session_(std::move(session)) {}

  // "<support folder>/dev" in the user's data folder.
  static std::filesystem::path defaultDirectory();

  const std::filesystem::path& directory() const { return folder_; }
  // The record file of a host. A host that could leave the folder ("", ".", "..", or one holding
  // "/") has none.
  std::optional<std::filesystem::path> file(std::string_view host) const;

  // Makes the folder and, once, the device id.
  std::expected<JellyfinIdentity, JellyfinDevSessionsError> identity() const;
  // Keeps the session of its server's host (replacing an earlier one); writes nothing when the
  // folder is not there yet. Fails only when the record cannot be made.
  std::expected<void, JellyfinDevSessionsError> save(const JellyfinSession& session) const;
  // The saved session of `host`; none without a record, a server that is no URL or a token. A record
  // that does not read fails.
  std::expected<std::optional<JellyfinSession>, JellyfinDevSessionsError> load(std::string_view host) const;

 private:
  std::filesystem::path folder_;
  platform::keychain::Keychain& keychain_;
  JellyfinURLSession session_;
};

}  // namespace tamsel::player
