#pragma once
// The mod tests' adapters: a safetensors header declaring the base pack and its weights digest, with
// no tensors (only the header is ever read).
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace tamsel::app::settings_rows::mod_testing {

inline const std::string kDigest(64, 'd');

inline std::string adapterBytes(const std::string& pack, const std::string& digest = kDigest) {
  const std::string meta =
      nlohmann::json{{"__metadata__", {{"tamsel_base_pack", pack}, {"tamsel_base_weights_sha256", digest}}}}.dump();
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((meta.size() >> (8 * i)) & 0xff);
  return bytes + meta;
}

inline void writeAdapter(const std::filesystem::path& folder, const std::string& pack, const std::string& digest = kDigest) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "adapter.safetensors", std::ios::binary) << adapterBytes(pack, digest);
}

}  // namespace tamsel::app::settings_rows::mod_testing
