#include "platform/cloud_kv/cloud_replica.h"

#include <nlohmann/json.hpp>

#include "platform/cloud_kv/cloud_kv.h"
#include "platform/os/json.h"

namespace tamsel::platform {
namespace {

std::size_t sizeOf(const CloudRecord& record) { return record.key.size() + cloudValueSize(*record.value); }

}  // namespace

CloudReplica::CloudReplica(std::string device) : device_(std::move(device)) {}

CloudReplica::SetResult CloudReplica::set(std::string_view key, std::optional<DefaultsValue> value) {
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    if (!value) return SetResult::unchanged;
    found = entries_.emplace(std::string(key), Entry{CloudRecord{std::string(key), std::nullopt, 0, device_}, false}).first;
  } else if (found->second.record.value == value) {
    return SetResult::unchanged;
  }
  Entry& entry = found->second;
  entry.record.value = std::move(value);
  entry.record.version = std::min(entry.record.version + 1, CloudRecord::maxVersion);
  entry.record.device = device_;
  entry.pending = true;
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

bool CloudReplica::absorb(const CloudRecord& incoming) {
  auto found = entries_.find(incoming.key);
  if (found == entries_.end()) {
    entries_.emplace(incoming.key, Entry{incoming, false});
    return incoming.value.has_value();
  }
  Entry& entry = found->second;
  if (incoming == entry.record) {
    entry.pending = false;
    return false;
  }
  if (!incoming.beats(entry.record)) {
    entry.pending = true;
    return false;
  }
  const bool changed = incoming.value != entry.record.value;
  entry.record = incoming;
  entry.pending = false;
  return changed;
}

void CloudReplica::markMissing(std::string_view key) {
  if (auto found = entries_.find(key); found != entries_.end()) found->second.pending = true;
}

std::vector<CloudRecord> CloudReplica::pushable() const {
  std::size_t keys = 0;
  std::size_t bytes = 0;
  for (const auto& [name, entry] : entries_) {
    if (entry.pending || !entry.record.value) continue;
    ++keys;
    bytes += sizeOf(entry.record);
  }
  std::vector<CloudRecord> records;
  for (const auto& [name, entry] : entries_) {
    if (!entry.pending) continue;
    if (entry.record.value) {
      const std::size_t size = sizeOf(entry.record);
      if (keys + 1 > CloudStoreLimits::maxKeys || bytes + size > CloudStoreLimits::maxTotalBytes) continue;
      ++keys;
      bytes += size;
    }
    records.push_back(entry.record);
  }
  return records;
}

void CloudReplica::markPushed(const CloudRecord& record) {
  if (auto found = entries_.find(record.key); found != entries_.end() && found->second.record == record) {
    found->second.pending = false;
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
  if (account) json["account"] = *account;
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
    replica.account = account->get<std::string>();
  }
  const auto entries = json->find("entries");
  if (entries == json->end() || !entries->is_array()) return std::unexpected(std::string("no entries list"));
  for (const auto& element : *entries) {
    auto record = decodeCloudRecord(element);
    if (!record) return std::unexpected("entry: " + record.error());
    const auto pending = element.find("pending");
    if (pending == element.end() || !pending->is_boolean()) return std::unexpected("entry " + record->key + ": no pending flag");
    const std::string key = record->key;
    if (!replica.entries_.emplace(key, Entry{std::move(*record), pending->get<bool>()}).second) {
      return std::unexpected("entry " + key + " twice");
    }
  }
  return replica;
}

}  // namespace tamsel::platform
