#include "platform/keychain/keychain_secret.h"

#include <map>

#include <libsecret/secret.h>

#include "platform/keychain/keychain_log.h"
#include "platform/session/glib_support.h"

namespace tamsel::platform::keychain {
namespace {

using session::cancelAfter;
using session::GErrorHolder;

const SecretSchema& schema() {
  static const SecretSchema tamsel = {"org.tamsel.Password",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return tamsel;
}

std::string item(std::string_view service, std::string_view account) {
  return "item " + std::string(service) + " / " + std::string(account);
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::unique_ptr<FileKeychain> file, Clock& clock, Clock::Duration timeout)
    : file_(std::move(file)), clock_(clock), timeout_(timeout) {}

std::expected<std::optional<std::string>, KeychainError> SecretServiceKeychain::lookup(std::string_view service,
                                                                                      std::string_view account) {
  const std::string s(service), a(account);
  auto cancellable = cancelAfter(clock_, timeout_);
  GErrorHolder error;
  gchar* value = secret_password_lookup_sync(&schema(), cancellable.get(), &error.error, "service", s.c_str(),
                                             "account", a.c_str(), nullptr);
  if (error.error != nullptr) {
    return std::unexpected(failed("secret service: look up " + item(service, account) + ": " + error.text()));
  }
  if (value == nullptr) return std::optional<std::string>();
  std::optional<std::string> result(value);
  secret_password_free(value);
  return result;
}

std::expected<std::optional<std::string>, KeychainError> SecretServiceKeychain::get(std::string_view service,
                                                                                   std::string_view account) {
  auto found = lookup(service, account);
  if (found && *found) return found;
  // Not there (or the service failed): a value kept in the file still counts.
  auto inFile = file_->get(service, account);
  if (inFile && *inFile) return inFile;
  if (!found) return found;
  return inFile;
}

std::expected<void, KeychainError> SecretServiceKeychain::set(std::string_view value, std::string_view service,
                                                              std::string_view account) {
  const std::string v(value), s(service), a(account);
  const std::string label = "Tamsel: " + s + " (" + a + ")";
  auto cancellable = cancelAfter(clock_, timeout_);
  GErrorHolder error;
  if (!secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), cancellable.get(),
                                  &error.error, "service", s.c_str(), "account", a.c_str(), nullptr)) {
    return std::unexpected(failed("secret service: store " + item(service, account) + ": " + error.text()));
  }
  return {};
}

std::expected<KeychainItems, KeychainError> SecretServiceKeychain::items(std::string_view service) {
  const std::string s(service);
  auto cancellable = cancelAfter(clock_, timeout_);
  GErrorHolder error;
  GList* found = secret_password_search_sync(
      &schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      cancellable.get(), &error.error, "service", s.c_str(), nullptr);
  if (error.error != nullptr) return std::unexpected(failed("secret service: list items of " + s + ": " + error.text()));
  std::map<std::string, std::string> byAccount;
  // A value kept in the file (a headless run) counts where the service has none for its account.
  if (auto inFile = file_->items(service)) {
    for (auto& [account, value] : *inFile) byAccount[account] = std::move(value);
  }
  for (GList* link = found; link != nullptr; link = link->next) {
    auto* item = static_cast<SecretRetrievable*>(link->data);
    GHashTable* attributes = secret_retrievable_get_attributes(item);
    const auto* account = static_cast<const gchar*>(g_hash_table_lookup(attributes, "account"));
    SecretValue* secret = secret_retrievable_retrieve_secret_sync(item, cancellable.get(), nullptr);
    const gchar* text = secret != nullptr ? secret_value_get_text(secret) : nullptr;
    if (account != nullptr && text != nullptr) byAccount[account] = text;
    if (secret != nullptr) secret_value_unref(secret);
    g_hash_table_unref(attributes);
  }
  g_list_free_full(found, g_object_unref);
  return KeychainItems(byAccount.begin(), byAccount.end());
}

std::expected<void, KeychainError> SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  auto cancellable = cancelAfter(clock_, timeout_);
  GErrorHolder error;
  secret_password_clear_sync(&schema(), cancellable.get(), &error.error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error.error != nullptr) return std::unexpected(failed("secret service: remove " + item(service, account) + ": " + error.text()));
  // The file may hold the same item from a headless run; it goes too, or a get would find it again.
  return file_->remove(service, account);
}

std::expected<void, KeychainError> SecretServiceKeychain::probe(Clock& clock, Clock::Duration timeout) {
  auto cancellable = cancelAfter(clock, timeout);
  GErrorHolder error;
  gchar* value = secret_password_lookup_sync(&schema(), cancellable.get(), &error.error, "service", "org.tamsel.probe",
                                             "account", "probe", nullptr);
  secret_password_free(value);
  if (error.error != nullptr) return std::unexpected(KeychainError{"no secret service: " + error.text()});
  return {};
}

}  // namespace tamsel::platform::keychain
