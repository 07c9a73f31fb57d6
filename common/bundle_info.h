#pragma once
// The information keys of a build: the build writes them into "tamsel-info.json" beside the
// programs (a JSON object of strings), where each program reads them once.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::common {

class BundleInfo {
 public:
  BundleInfo() = default;
  explicit BundleInfo(std::map<std::string, std::string, std::less<>> values) : values_(std::move(values)) {}

  // The keys of the file at `path`; an unreadable or malformed file, or a value that is not a
  // string, reads as missing keys.
  static BundleInfo load(const std::filesystem::path& path);
  // The running program's own: "tamsel-info.json" in the folder of /proc/self/exe, read once.
  static const BundleInfo& main();

  // The value when present: a string that is neither empty nor an unexpanded "$(...)" variable.
  std::optional<std::string> value(std::string_view key) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

inline constexpr std::string_view bundleInfoFileName = "tamsel-info.json";

}  // namespace tamsel::common
