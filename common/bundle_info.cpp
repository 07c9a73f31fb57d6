#include "common/bundle_info.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/base/file.h"
#include "platform/os/json.h"

namespace tamsel::common {

BundleInfo BundleInfo::load(const std::filesystem::path& path) {
  const auto text = platform::readFileText(path, platform::file_limits::small);
  if (!text) return {};
  auto parsed = platform::parseJSON(*text);
  if (!parsed || !parsed->is_object()) return {};
  std::map<std::string, std::string, std::less<>> values;
  for (const auto& [key, value] : parsed->items()) {
    if (value.is_string()) values.emplace(key, value.get<std::string>());
  }
  return BundleInfo(std::move(values));
}

const BundleInfo& BundleInfo::main() {
  static const BundleInfo info = [] {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return BundleInfo{};
    return load(program.parent_path() / bundleInfoFileName);
  }();
  return info;
}

std::optional<std::string> BundleInfo::value(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end() || found->second.empty() || found->second.starts_with("$(")) return std::nullopt;
  return found->second;
}

}  // namespace tamsel::common
