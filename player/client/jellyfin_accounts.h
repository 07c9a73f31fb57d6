#pragma once
// JellyfinAccounts: the player's media-server sign-ins and the client identity it shows servers.
// Each sign-in is one keychain item (account: the server's address, value: its JSON), so tokens are
// kept nowhere else; the device id is the item "device-id". The list can take sign-ins over once
// from older locations, and mirrors itself with a second location, "synced", named apart on this
// machine: Linux has no keychain that follows the user to other machines, so sign-ins stay here
// (and never go to the cloud store or any synced folder), while the mirroring works as it would.
//
// A location is a keychain service: the service name, then " group <access group>" when it has one,
// then " synced" for the synchronised one. Every member runs on the main thread. No call reports
// an error: keychain failures are logged and a sign-in whose write failed stays listed this run.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keychain/keychain.h"
#include "platform/os/logger.h"
#include "player/client/jellyfin_account.h"
#include "player/client/jellyfin_client.h"

namespace tamsel::player {

class JellyfinAccounts {
 public:
  // An older location to take sign-ins from, once.
  struct ImportSource {
    std::string service{};
    std::string accessGroup{};
    bool synchronizable = false;
  };
  struct Location {
    std::string service{};
    std::optional<std::string> accessGroup{};
    bool synchronizable = false;
    // The keychain service that holds its items.
    std::string keychainService() const;
  };
  struct Options {
    std::string device{};  // the device name servers show
    std::string version{};  // the client's version text
    std::string service = std::string(defaultService);
    std::optional<std::string> accessGroup{};
    bool synced = false;
    std::string syncedAccessGroup{};  // the host passes JellyfinAccounts::syncedAccessGroup()
    std::vector<ImportSource> importFrom{};
  };

  static constexpr std::string_view defaultService = "org.tamsel.jellyfin";
  // The team identifier, ".", and this build's bundle identifier.
  static std::string syncedAccessGroup();

  // Loads the sign-ins, the device id (made once), imports and adopts, all before it returns.
  // `keychain` outlives the list; `session` carries the requests of the clients it makes.
  JellyfinAccounts(platform::keychain::Keychain& keychain, JellyfinURLSession session, Options options);

  const std::vector<JellyfinAccount>& accounts() const { return accounts_; }
  void setAccounts(std::vector<JellyfinAccount> accounts);
  // `observer` runs after every change of `accounts`.
  void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }
  const JellyfinIdentity& identity() const { return identity_; }

  // Keeps the sign-in of `session` (in the synced location too), replacing one for the same server;
  // the new one goes last.
  JellyfinAccount add(const JellyfinSession& session, std::optional<std::string> serverName,
                      std::optional<std::string> userName);
  void remove(const JellyfinAccount& account);
  // Whether the sign-in is kept for this run only: no secret service could keep it (none answers,
  // or its keyring is locked), and it is written to no file.
  bool keptUntilQuit(const JellyfinAccount& account) const;
  // Takes over synced sign-ins for servers without a local one and publishes local ones the synced
  // location lacks; the number taken over.
  int adoptSynced();

  JellyfinClient client(std::string server) const;
  JellyfinSession session(const JellyfinAccount& account) const;

 private:
  std::optional<std::string> read(const Location& location, std::string_view account) const;
  bool write(const Location& location, std::string_view account, std::string_view value) const;
  std::vector<JellyfinAccount> decoded(const Location& location) const;
  void sortByTitle();
  void importFrom(const ImportSource& source);
  void changed();

  platform::keychain::Keychain& keychain_;
  JellyfinURLSession urlSession_;
  const platform::Logger log_{"org.tamsel.player", "jellyfin"};
  Location local_;
  std::optional<Location> synced_;
  JellyfinIdentity identity_;
  std::vector<JellyfinAccount> accounts_;
  std::set<std::string> untilQuit_;  // ids of the sign-ins kept for this run only
  std::vector<std::function<void()>> observers_;
};

}  // namespace tamsel::player
