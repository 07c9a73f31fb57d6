#pragma once
// One machine's copy of the store, the part both backends share: the winning record of every key,
// which of them the shared side still lacks (pending), the version rule of writes, the limits, and
// the replica file's coding. No locking and no files: the backend holds it under its lock.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloud_kv/cloud_record.h"

namespace tamsel::platform {

class CloudReplica {
 public:
  struct Entry {
    CloudRecord record;
    bool pending = false;  // written here (or restored) and not yet on the shared side
    // What the key's live record on the shared side counts towards the limits, as last seen
    // (none: it holds a removal or nothing). Not kept in the file: the next scan sees it again.
    std::optional<std::size_t> shared;
  };
  enum class SetResult {
    unchanged,   // the key held that value already
    stored,      // kept, to be sent
    overQuota,   // kept, but past the count or size limit: held back until there is room
  };

  explicit CloudReplica(std::string device);
  const std::string& device() const { return device_; }

  // A write of this machine, for a key that passed cloudKeyProblem: version 1 + the version held.
  SetResult set(std::string_view key, std::optional<DefaultsValue> value);
  // A record of the shared side. Returns whether the value that reads see changed (the record won
  // and differs). A record that loses to the one held marks the held one pending: the shared side
  // has to get it again.
  bool absorb(const CloudRecord& incoming);
  // What another process of this machine (the same device) saved in the replica file: every record
  // there that wins is taken with its pending mark; a record both hold stays pending only when both
  // say so (one of them sent it). Returns the keys whose values that reads see changed.
  std::vector<std::string> merge(const CloudReplica& stored);
  // The shared side holds nothing for `key`: what this replica holds goes there again.
  void markMissing(std::string_view key);
  // The pending records that fit the limits, by key: removals always; values while the shared
  // side's live keys and their sizes, with each record in place of what it replaces there, stay
  // within the limits.
  std::vector<CloudRecord> pushable() const;
  // The shared side now holds `record` (nothing changes when the key moved on meanwhile).
  void markPushed(const CloudRecord& record);

  const DefaultsValue* value(std::string_view key) const;
  DefaultsDictionary values() const;
  const std::map<std::string, Entry, std::less<>>& entries() const { return entries_; }

  // The shared folder this replica last exchanged with (none: never, or signed out).
  const std::optional<std::string>& account() const { return account_; }
  void setAccount(std::optional<std::string> account);
  // Counts the changes of what the replica file holds (a backend writes the file when it moved).
  std::uint64_t revision() const { return revision_; }

  // The replica file: {"account": text (absent: none), "device": text, "entries": [record with
  // "pending"], "format": 1}.
  std::string encode() const;
  static std::expected<CloudReplica, std::string> decode(std::string_view text);

 private:
  void setPending(Entry& entry, bool pending);

  std::string device_;
  std::optional<std::string> account_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t revision_ = 0;
};

}  // namespace tamsel::platform
