#pragma once
// TamselLinkDirectory: how the user's own devices find each other without a pairing step. Each
// device writes one entry about itself into the cloud key-value store, which follows the user to
// their other machines, and reads the entries of the other kind of device: the Mac publishes its
// own (role mac: its endpoint id, name and ticket) and lists the phones to admit them. No cache and
// no state of its own: every call reads or writes the store.
//
// One key per device: the role, ":" and the endpoint id in Base64 (the store's keys are at most 64
// bytes, too short for 64 hexadecimal digits); the value is a dictionary of the device's "name",
// its "ticket" and the "modified" date of the last change. Keys of another form and values that are
// not dictionaries are skipped, never reported. An entry admits a phone, so whoever can write the
// store can be admitted: it lives in the store's private folders (0700, files 0600, no symbolic
// link followed) and grants nothing beyond being listed.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/transport/endpoint_id.h"
#include "platform/cloud_kv/cloud_kv.h"

namespace tamsel::link {

struct DirectoryError {
  enum class Kind { missingEntitlement };
  Kind kind = Kind::missingEntitlement;
  std::string description() const { return "no shared cloud folder is set up on this computer"; }
  bool operator==(const DirectoryError&) const = default;
};

class TamselLinkDirectory {
 public:
  enum class Role { mac, phone };
  using Date = platform::Date;

  struct Entry {
    Role role = Role::mac;
    EndpointID id;
    std::string name;
    std::string ticket;
    Date modified;  // the distant past when the entry carries none
    bool operator==(const Entry&) const = default;
  };

  // `now` dates the changes this directory writes.
  explicit TamselLinkDirectory(std::shared_ptr<platform::CloudKeyValueStore> store,
                               std::function<Date()> now = [] { return std::chrono::system_clock::now(); });

  // Creates or updates the device's entry; writes nothing when the name and ticket are unchanged.
  std::expected<void, DirectoryError> publish(Role role, const EndpointID& id, const std::string& name,
                                              const std::string& ticket);
  // Every readable entry of the role, newest first (equal dates in key order).
  std::expected<std::vector<Entry>, DirectoryError> entries(Role role) const;
  // Deletes the device's entry; a missing one is no error.
  std::expected<void, DirectoryError> remove(Role role, const EndpointID& id);

  static std::string_view rawValue(Role role) { return role == Role::mac ? "mac" : "phone"; }
  static std::string key(Role role, const EndpointID& id);
  // The team's shared group the entries belong to: team + "." + idPrefix + ".link".
  static const std::string& accessGroup();

 private:
  // A store with no shared folder keeps to this machine: there is no directory to share.
  std::optional<DirectoryError> unshared() const;

  std::shared_ptr<platform::CloudKeyValueStore> store_;
  std::function<Date()> now_;
};

}  // namespace tamsel::link
