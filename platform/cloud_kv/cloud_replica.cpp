#include "platform/cloud_kv/cloud_replica.h"

#include <nlohmann/json.hpp>

#include "platform/cloud_kv/cloud_kv.h"
#include "platform/os/json.h"

namespace tamsel::platform {
namespace {

std::size_t sizeOf(const CloudRecord& record) { return record.key.size() + cloudValueSize(*record.value); }

// What `record` counts towards the limits where it is stored: none for a removal.
std::optional<std::size_t> sharedSize(const CloudRecord& record) {
  return record.value ? std::optional<std::size_t>(sizeOf(record)) : std::nullopt;
}

}  // namespace

CloudReplica::CloudReplica(std::string device) : device_(std::move(device)) {}

void CloudReplica::setAccount(std::optional<std::string> account) {
  if (account == account_) return;
  account_ = std::move(account);
  ++revision_;
}

void CloudReplica::setPending(Entry& entry, bool pending) {
  if (entry.pending == pending) return;
  entry.pending = pending;
  ++revision_;
}

CloudReplica::SetResult CloudReplica::set(std::string_view key, std::optional<DefaultsValue> value) {
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    if (!value) return SetResult::unchanged;
    found = entries_.emplace(std::string(key), Entry{CloudRecord{std::string(key), std::nullopt, 0, device_}, false, std::nullopt}).first;
  } else if (found->second.record.value == value) {
    return SetResult::unchanged;
  }
  Entry& entry = found->second;
  entry.record.value = std::move(value);
  entry.record.version = std::min(entry.record.version + 1, CloudRecord::maxVersion);
  entry.record.device = device_;
  entry.pending = true;
  ++revision_;
  if (!entry.record.value) return SetResult::stored;
  std::size_t keys = 0;
  std::size_t bytes = 0;
  for (const auto& [name, held] : entries_) {
    if (!held.record.value) continue;
    ++keys;
    bytes += sizeOf(held.record);
  }
  return keys > CloudStoreLimits::maxKeys || bytes > CloudStoreLimits::maxTotalBytes ? SetResult::overQuota : SetResult::stored;
}

std::vector<std::string> CloudReplica::merge(const CloudReplica& stored) {
  std::vector<std::string> changed;
  for (const auto& [key, theirs] : stored.entries_) {
    auto found = entries_.find(key);
    if (found == entries_.end()) {
      entries_.emplace(key, Entry{theirs.record, theirs.pending, std::nullopt});
      ++revision_;
      if (theirs.record.value) changed.push_back(key);
      continue;
    }
    Entry& ours = found->second;
    if (ours.record == theirs.record) {
      setPending(ours, ours.pending && theirs.pending);
    } else if (theirs.record.beats(ours.record)) {
      if (theirs.record.value != ours.record.value) changed.push_back(key);
      ours.record = theirs.record;
      ours.pending = theirs.pending;
      ++revision_;
    }
  }
  return changed;
}

bool CloudReplica::absorb(const CloudRecord& incoming) {
  auto found = entries_.find(incoming.key);
  if (found == entries_.end()) {
    entries_.emplace(incoming.key, Entry{incoming, false, sharedSize(incoming)});
    ++revision_;
    return incoming.value.has_value();
  }
  Entry& entry = found->second;
  entry.shared = sharedSize(incoming);
  if (incoming == entry.record) {
    setPending(entry, false);
    return false;
  }
  if (!incoming.beats(entry.record)) {
    setPending(entry, true);
    return false;
  }
  const bool changed = incoming.value != entry.record.value;
  entry.record = incoming;
  entry.pending = false;
  ++revision_;
  return changed;
}

void CloudReplica::markMissing(std::string_view key) {
  if (auto found = entries_.find(key); found != entries_.end()) {
    found->second.shared.reset();
    setPending(found->second, true);
  }
}

std::vector<CloudRecord> CloudReplica::pushable() const {
  std::size_t keys = 0;
  std::size_t bytes = 0;
  for (const auto& [name, entry] : entries_) {
    if (entry.shared) {
      ++keys;
      bytes += *entry.shared;
    }
  }
  std::vector<CloudRecord> records;
  for (const auto& [name, entry] : entries_) {
    if (!entry.pending) continue;
    // In place of what the shared side holds for the key.
    const std::size_t otherKeys = keys - (entry.shared ? 1 : 0);
    const std::size_t otherBytes = bytes - entry.shared.value_or(0);
    const auto size = sharedSize(entry.record);
    if (size && (otherKeys + 1 > CloudStoreLimits::maxKeys || otherBytes + *size > CloudStoreLimits::maxTotalBytes)) continue;
    keys = otherKeys + (size ? 1 : 0);
    bytes = otherBytes + size.value_or(0);
    records.push_back(entry.record);
  }
  return records;
}

void CloudReplica::markPushed(const CloudRecord& record) {
  if (auto found = entries_.find(record.key); found != entries_.end() && found->second.record == record) {
    found->second.shared = sharedSize(record);
    setPending(found->second, false);
  }
}

const DefaultsValue* CloudReplica::value(std::string_view key) const {
  auto found = entries_.find(key);
  if (found == entries_.end() || !found->second.record.value) return nullptr;
  return &*found->second.record.value;
}

DefaultsDictionary CloudReplica::values() const {
  DefaultsDictionary values;
  for (const auto& [key, entry] : entries_) {
    if (entry.record.value) values.emplace(key, *entry.record.value);
  }
  return values;
}

std::string CloudReplica::encode() const {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& [key, entry] : entries_) {
    auto record = encodeCloudRecord(entry.record);
    record["pending"] = entry.pending;
    entries.push_back(std::move(record));
  }
  nlohmann::json json = {{"format", 1}, {"device", device_}, {"entries", std::move(entries)}};
  if (account_) json["account"] = *account_;
  return prettyJSON(json).value() + "\n";
}

std::expected<CloudReplica, std::string> CloudReplica::decode(std::string_view text) {
  auto json = parseJSON(text);
  if (!json) return std::unexpected(json.error().description());
  if (!json->is_object()) return std::unexpected(std::string("not a JSON object"));
  const auto format = json->find("format");
  if (format == json->end() || !format->is_number_unsigned() || format->get<std::uint64_t>() != 1) {
    return std::unexpected(std::string("no format 1"));
  }
  const auto device = json->find("device");
  if (device == json->end() || !device->is_string() || device->get<std::string>().empty()) {
    return std::unexpected(std::string("no device id"));
  }
  CloudReplica replica(device->get<std::string>());
  if (const auto account = json->find("account"); account != json->end()) {
    if (!account->is_string()) return std::unexpected(std::string("account is not a text"));
    replica.account_ = account->get<std::string>();
  }
  const auto entries = json->find("entries");
  if (entries == json->end() || !entries->is_array()) return std::unexpected(std::string("no entries list"));
  for (const auto& element : *entries) {
    auto record = decodeCloudRecord(element);
    if (!record) return std::unexpected("entry: " + record.error());
    const auto pending = element.find("pending");
    if (pending == element.end() || !pending->is_boolean()) return std::unexpected("entry " + record->key + ": no pending flag");
    const std::string key = record->key;
    // Until the next exchange shows otherwise, what was sent is taken to be there.
    auto shared = pending->get<bool>() ? std::nullopt : sharedSize(*record);
    if (!replica.entries_.emplace(key, Entry{std::move(*record), pending->get<bool>(), shared}).second) {
      return std::unexpected("entry " + key + " twice");
    }
  }
  return replica;
}

}  // namespace tamsel::platform
