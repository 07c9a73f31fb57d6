#include "link/transport/link_directory.h"

#include <algorithm>

#include "link/transport/link_flavor.h"
#include "platform/base/utf8.h"
#include "platform/os/base64.h"
#include "platform/os/peer_identity.h"

namespace tamsel::link {

namespace {

using platform::DefaultsDictionary;
using platform::DefaultsValue;

template <class T>
const T* field(const DefaultsDictionary& dictionary, std::string_view name) {
  const auto found = dictionary.find(name);
  return found == dictionary.end() ? nullptr : found->second.get<T>();
}

}  // namespace

TamselLinkDirectory::TamselLinkDirectory(std::shared_ptr<platform::CloudKeyValueStore> store, std::function<Date()> now)
    : store_(std::move(store)), now_(std::move(now)) {}

std::string TamselLinkDirectory::key(Role role, const EndpointID& id) {
  return std::string(rawValue(role)) + ":" + platform::base64Encode(id.bytes());
}

const std::string& TamselLinkDirectory::accessGroup() {
  static const std::string group = platform::Installation::current().team + "." + TamselLinkFlavor::idPrefix() + ".link";
  return group;
}

std::optional<DirectoryError> TamselLinkDirectory::unshared() const {
  if (store_->ubiquityIdentityToken()) return std::nullopt;
  return DirectoryError{};
}

std::expected<void, DirectoryError> TamselLinkDirectory::publish(Role role, const EndpointID& id, const std::string& name,
                                                                 const std::string& ticket) {
  auto current = entries(role);
  if (!current) return std::unexpected(current.error());
  const auto stored = std::ranges::find_if(*current, [&](const Entry& entry) { return entry.id == id; });
  if (stored != current->end() && stored->name == name && stored->ticket == ticket) return {};
  store_->set(DefaultsValue(DefaultsDictionary{{"name", name}, {"ticket", ticket}, {"modified", now_()}}), key(role, id));
  return {};
}

std::expected<std::vector<TamselLinkDirectory::Entry>, DirectoryError> TamselLinkDirectory::entries(Role role) const {
  if (auto error = unshared()) return std::unexpected(*error);
  const std::string prefix = std::string(rawValue(role)) + ":";
  std::vector<Entry> found;
  for (const auto& [key, value] : store_->dictionaryRepresentation()) {
    if (!key.starts_with(prefix)) continue;  // another role's, or not the directory's
    const auto bytes = platform::base64Decode(std::string_view(key).substr(prefix.size()));
    const auto id = bytes ? EndpointID::fromBytes(*bytes) : std::nullopt;
    const auto* dictionary = value.get<DefaultsDictionary>();
    if (!id || dictionary == nullptr) continue;
    const auto* name = field<std::string>(*dictionary, "name");
    const auto* ticket = field<std::string>(*dictionary, "ticket");
    const auto* modified = field<Date>(*dictionary, "modified");
    found.push_back({role, *id, name ? *name : std::string(rawValue(role)),
                     ticket ? platform::repairedUTF8(*ticket) : std::string(), modified ? *modified : Date::min()});
  }
  std::ranges::stable_sort(found, std::ranges::greater(), &Entry::modified);
  return found;
}

std::expected<void, DirectoryError> TamselLinkDirectory::remove(Role role, const EndpointID& id) {
  if (auto error = unshared()) return std::unexpected(*error);
  store_->removeObject(key(role, id));
  return {};
}

}  // namespace tamsel::link
