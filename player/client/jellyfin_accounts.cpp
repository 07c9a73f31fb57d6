#include "player/client/jellyfin_accounts.h"

#include <algorithm>

#include "common/tamsel_identity.h"
#include "platform/os/uuid.h"

namespace tamsel::player {
namespace {

constexpr std::string_view deviceIdAccount = "device-id";
constexpr std::string_view teamIdentifier = "K4HX7QM2WL";

bool holds(const std::vector<JellyfinAccount>& accounts, const std::string& id) {
  return std::ranges::any_of(accounts, [&](const JellyfinAccount& account) { return account.id() == id; });
}

}  // namespace

std::string JellyfinAccounts::Location::keychainService() const {
  std::string name = service;
  if (accessGroup) name += " group " + *accessGroup;
  if (synchronizable) name += " synced";
  return name;
}

std::string JellyfinAccounts::syncedAccessGroup() {
  static const std::string group = std::string(teamIdentifier) + "." + common::TamselIdentity::appBundleID();
  return group;
}

JellyfinAccounts::JellyfinAccounts(platform::keychain::Keychain& keychain, JellyfinURLSession session, Options options)
    : keychain_(keychain), urlSession_(std::move(session)), local_{options.service, options.accessGroup, false} {
  std::string deviceId;
  if (auto stored = read(local_, deviceIdAccount); stored && !stored->empty()) {
    deviceId = *stored;
  } else {
    deviceId = platform::Uuid::random().uuidString();
    write(local_, deviceIdAccount, deviceId);
  }
  identity_ = JellyfinIdentity{"Tamsel", options.device, deviceId, options.version};
  if (options.synced) synced_ = Location{options.service, options.syncedAccessGroup, true};
  accounts_ = decoded(local_);
  // An earlier version's file held these: taken out of it, they are kept for this run.
  for (const auto& account : accounts_)
    if (!keychain_.keptAcrossRuns(local_.keychainService(), account.id())) untilQuit_.insert(account.id());
  sortByTitle();
  for (const auto& source : options.importFrom) importFrom(source);
  adoptSynced();
}

std::optional<std::string> JellyfinAccounts::read(const Location& location, std::string_view account) const {
  auto value = keychain_.get(location.keychainService(), account);
  if (!value) return std::nullopt;  // reads fail quietly, as a missing item
  return *value;
}

bool JellyfinAccounts::write(const Location& location, std::string_view account, std::string_view value) const {
  if (auto written = keychain_.set(value, location.keychainService(), account); !written) {
    log_.error("keychain add " + std::string(account) + " (synced " + (location.synchronizable ? "1" : "0") +
               "): " + written.error().description());
    return false;
  }
  return true;
}

bool JellyfinAccounts::keptUntilQuit(const JellyfinAccount& account) const { return untilQuit_.contains(account.id()); }

std::vector<JellyfinAccount> JellyfinAccounts::decoded(const Location& location) const {
  auto items = keychain_.items(location.keychainService());
  if (!items) {
    log_.error("keychain read " + location.service + " (synced " + (location.synchronizable ? "1" : "0") +
               "): " + items.error().description());
    return {};
  }
  std::vector<JellyfinAccount> accounts;
  for (const auto& [account, value] : *items) {
    if (account == deviceIdAccount) continue;
    if (auto signIn = JellyfinAccount::fromJSONText(value)) accounts.push_back(std::move(*signIn));  // markers do not read
  }
  return accounts;
}

void JellyfinAccounts::sortByTitle() {
  std::ranges::stable_sort(accounts_, [](const JellyfinAccount& a, const JellyfinAccount& b) {
    return standardCompare(a.title(), b.title()) < 0;
  });
}

void JellyfinAccounts::changed() {
  for (const auto& observer : observers_) observer();
}

void JellyfinAccounts::setAccounts(std::vector<JellyfinAccount> accounts) {
  accounts_ = std::move(accounts);
  changed();
}

void JellyfinAccounts::importFrom(const ImportSource& source) {
  const std::string marker = "imported " + source.accessGroup + " " + source.service;
  if (read(local_, marker)) return;  // each source once, ever
  const auto found = decoded(Location{source.service, source.accessGroup, source.synchronizable});
  int imported = 0;
  for (const auto& account : found) {
    if (holds(accounts_, account.id())) continue;
    const std::string json = account.jsonText();
    if (json.empty()) continue;
    write(local_, account.id(), json);
    accounts_.push_back(account);
    ++imported;
  }
  write(local_, marker, "1");
  sortByTitle();
  log_.info("imported " + std::to_string(imported) + " of " + std::to_string(found.size()) + " sign-ins from " +
            source.accessGroup);
  if (imported > 0) changed();
}

int JellyfinAccounts::adoptSynced() {
  if (!synced_) return 0;
  const auto remote = decoded(*synced_);
  int adopted = 0;
  for (const auto& account : remote) {
    if (holds(accounts_, account.id())) continue;  // the local sign-in wins
    write(local_, account.id(), account.jsonText());
    accounts_.push_back(account);
    ++adopted;
    log_.info("Synced keychain: adopted the sign-in to " + account.title());
  }
  for (const auto& account : accounts_) {
    if (!holds(remote, account.id())) write(*synced_, account.id(), account.jsonText());
  }
  if (adopted > 0) {
    sortByTitle();
    changed();
  }
  log_.info("Synced keychain: " + std::to_string(remote.size()) + " synced sign-ins, " + std::to_string(adopted) +
            " adopted, " + std::to_string(accounts_.size()) + " here");
  return adopted;
}

JellyfinAccount JellyfinAccounts::add(const JellyfinSession& session, std::optional<std::string> serverName,
                                      std::optional<std::string> userName) {
  JellyfinAccount account{session.client.server(), std::move(serverName), session.userId, std::move(userName), session.token};
  if (const std::string json = account.jsonText(); !json.empty()) {
    if (write(local_, account.id(), json)) {
      untilQuit_.erase(account.id());
    } else {
      untilQuit_.insert(account.id());
      log_.info("signed in to " + account.title() + " until Tamsel quits: no keyring of this desktop can keep the sign-in");
    }
    if (synced_) write(*synced_, account.id(), json);
  }
  std::erase_if(accounts_, [&](const JellyfinAccount& other) { return other.id() == account.id(); });
  accounts_.push_back(account);
  log_.info("signed in to " + account.title());
  changed();
  return account;
}

void JellyfinAccounts::remove(const JellyfinAccount& account) {
  (void)keychain_.remove(local_.keychainService(), account.id());
  if (synced_) (void)keychain_.remove(synced_->keychainService(), account.id());
  untilQuit_.erase(account.id());
  std::erase_if(accounts_, [&](const JellyfinAccount& other) { return other.id() == account.id(); });
  changed();
}

JellyfinClient JellyfinAccounts::client(std::string server) const { return JellyfinClient(std::move(server), identity_, urlSession_); }

JellyfinSession JellyfinAccounts::session(const JellyfinAccount& account) const {
  return client(account.server).resume(account.userId, account.token);
}

}  // namespace tamsel::player
