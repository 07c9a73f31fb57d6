#include "platform/cloud_kv/cloud_record.h"

#include <nlohmann/json.hpp>

#include "platform/cloud_kv/cloud_kv.h"
#include "platform/defaults/defaults_coding.h"
#include "platform/os/json.h"

namespace tamsel::platform {
namespace {

constexpr std::string_view kSuffix = ".tkv";
constexpr std::string_view kDigits = "0123456789ABCDEF";
constexpr std::size_t kMaxDeviceBytes = 64;

bool kept(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '.' ||
         byte == '_' || byte == '-';
}

int digitValue(char digit) {
  const auto at = kDigits.find(digit);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string cloudFileName(std::string_view key) {
  std::string name;
  name.reserve(key.size() + kSuffix.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto byte = static_cast<unsigned char>(key[i]);
    if (kept(byte) && !(i == 0 && byte == '.')) {
      name.push_back(static_cast<char>(byte));
    } else {
      name.push_back('%');
      name.push_back(kDigits[byte >> 4]);
      name.push_back(kDigits[byte & 0xF]);
    }
  }
  name.append(kSuffix);
  return name;
}

std::optional<std::string> cloudKeyOfFileName(std::string_view name) {
  if (!name.ends_with(kSuffix) || name.size() == kSuffix.size()) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  std::string key;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      if (!kept(static_cast<unsigned char>(name[i]))) return std::nullopt;
      key.push_back(name[i]);
      continue;
    }
    if (i + 2 >= name.size()) return std::nullopt;
    const int high = digitValue(name[i + 1]);
    const int low = digitValue(name[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    key.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Only the one spelling that cloudFileName writes stands for a key.
  if (cloudFileName(key) != std::string(name) + std::string(kSuffix)) return std::nullopt;
  return key;
}

nlohmann::json encodeCloudRecord(const CloudRecord& record) {
  nlohmann::json json = {{"format", 1}, {"key", record.key}, {"device", record.device},
                         {"version", record.version}, {"deleted", !record.value.has_value()}};
  if (record.value) json["value"] = encodeDefaultsValue(*record.value);
  return json;
}

std::expected<CloudRecord, std::string> decodeCloudRecord(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(std::string("not a JSON object"));
  auto field = [&](const char* name) -> const nlohmann::json* {
    auto found = json.find(name);
    return found == json.end() ? nullptr : &*found;
  };
  const auto* format = field("format");
  if (format == nullptr || !format->is_number_unsigned() || format->get<std::uint64_t>() != 1) {
    return std::unexpected(std::string("no format 1"));
  }
  const auto* key = field("key");
  const auto* device = field("device");
  const auto* version = field("version");
  const auto* deleted = field("deleted");
  const auto* value = field("value");
  if (key == nullptr || !key->is_string()) return std::unexpected(std::string("no key text"));
  if (device == nullptr || !device->is_string()) return std::unexpected(std::string("no device text"));
  if (version == nullptr || !version->is_number_unsigned()) return std::unexpected(std::string("no version integer"));
  if (deleted == nullptr || !deleted->is_boolean()) return std::unexpected(std::string("no deleted flag"));

  CloudRecord record;
  record.key = key->get<std::string>();
  if (auto problem = cloudKeyProblem(record.key)) return std::unexpected(*problem);
  record.device = device->get<std::string>();
  if (record.device.empty() || record.device.size() > kMaxDeviceBytes) return std::unexpected(std::string("device id of 1 to 64 bytes"));
  if (auto storable = checkStorable(DefaultsValue(record.device)); !storable) return std::unexpected("device: " + storable.error());
  record.version = version->get<std::uint64_t>();
  if (record.version == 0 || record.version > CloudRecord::maxVersion) return std::unexpected(std::string("version out of range"));
  if (deleted->get<bool>()) {
    if (value != nullptr) return std::unexpected(std::string("a deleted key with a value"));
    return record;
  }
  if (value == nullptr) return std::unexpected(std::string("no value"));
  auto decoded = decodeDefaultsValue(*value);
  if (!decoded) return std::unexpected("value: " + decoded.error());
  if (auto storable = checkStorable(*decoded); !storable) return std::unexpected("value: " + storable.error());
  record.value = std::move(*decoded);
  return record;
}

std::string encodeCloudFile(const CloudRecord& record) {
  // Keys and values were checked when they were stored or read, so the writer cannot fail.
  return plainJSON(encodeCloudRecord(record)).value() + "\n";
}

std::expected<CloudRecord, std::string> decodeCloudFile(std::string_view text) {
  if (text.size() > kCloudFileLimit) return std::unexpected("file of " + std::to_string(text.size()) + " bytes");
  auto json = parseJSON(text);
  if (!json) return std::unexpected(json.error().description());
  return decodeCloudRecord(*json);
}

}  // namespace tamsel::platform
