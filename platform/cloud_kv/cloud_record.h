#pragma once
// One key's state as the machines exchange it: the value (none: removed, a tombstone), the
// version and the id of the device that wrote it. Of two records of a key the higher version
// wins, then the larger device id (byte order); never a wall clock, which machines disagree on.
//
// In a shared folder each key is one file, "<encoded key>.tkv": the encoding keeps the bytes
// [A-Za-z0-9._-] and writes every other byte (and a leading ".") as "%" and two upper-case
// hexadecimal digits, so that no key names a path outside the folder, a hidden file or a sync
// tool's temporary name. The file holds the record as one JSON object: {"deleted": bool,
// "device": text, "format": 1, "key": text, "value": <the defaults coding, absent when deleted>,
// "version": integer}.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/defaults/defaults_value.h"

namespace tamsel::platform {

struct CloudRecord {
  // Versions stay below 2^53 (a JSON reader's exact integers), so that 1 + any version read is one.
  static constexpr std::uint64_t maxVersion = (std::uint64_t{1} << 53) - 1;

  std::string key;
  std::optional<DefaultsValue> value;
  std::uint64_t version = 0;
  std::string device;

  bool beats(const CloudRecord& other) const {
    return version != other.version ? version > other.version : device > other.device;
  }
  bool operator==(const CloudRecord&) const = default;
};

// The file name of `key` in a shared folder, and the key a file name stands for (none for a name
// that this encoding never writes: another suffix, an escape that need not be one, lower-case
// digits).
std::string cloudFileName(std::string_view key);
std::optional<std::string> cloudKeyOfFileName(std::string_view name);

// A file is read only up to this size; a larger one is not one of ours (1 MiB of data in Base64).
inline constexpr std::size_t kCloudFileLimit = 2 * 1024 * 1024;

nlohmann::json encodeCloudRecord(const CloudRecord& record);
// Strict: the fields' types, a version of 1 to maxVersion, a device id of 1 to 64 bytes, a
// storable key and value (a value exactly when not deleted). Unknown fields are left alone.
std::expected<CloudRecord, std::string> decodeCloudRecord(const nlohmann::json& json);
// The text of a shared file (one line), and back.
std::string encodeCloudFile(const CloudRecord& record);
std::expected<CloudRecord, std::string> decodeCloudFile(std::string_view text);

}  // namespace tamsel::platform
