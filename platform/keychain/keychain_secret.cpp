#include "platform/keychain/keychain_secret.h"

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
