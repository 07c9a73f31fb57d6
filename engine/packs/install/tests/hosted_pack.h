#pragma once
// Test support for installation tests: pack "tiny" on a loopback model host, its files, manifest and
// signed registry entry, and what the host was asked for.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/packs/registry/testing/model_host.h"

namespace tamsel::engine::MLXPackStore::testing {

inline std::string bytesOf(char seed, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char(seed + (i * 31) % 251);
  return bytes;
}

struct HostedPack {
  TestModelHost& host;

  // An artifact for a file already on the host.
  nlohmann::json artifact(const std::string& path, const std::string& servedAt) const {
    const std::string bytes = host.get(servedAt);
    return {{"path", path}, {"url", host.url(servedAt)}, {"size_bytes", bytes.size()}, {"sha256", sha256Text(bytes)}};
  }
  // Puts `bytes` on the host at /files/<path> and returns its artifact.
  nlohmann::json file(const std::string& path, const std::string& bytes) const {
    host.put("/files/" + path, bytes);
    return artifact(path, "/files/" + path);
  }
  static nlohmann::json variant(nlohmann::json artifacts, std::string installDir = "tiny-1") {
    return {{"runtime", "mlx"}, {"install_dir", std::move(installDir)}, {"artifacts", std::move(artifacts)}};
  }
  // The manifest, pinned (or not) in a signed registry entry with `extra` keys.
  void publish(nlohmann::json variants, nlohmann::json extra = nlohmann::json::object(), bool pin = true) const {
    const auto sha = host.publishManifest("/manifests/tiny.json", {{"variants", std::move(variants)}});
    nlohmann::json entry{{"id", "tiny"}, {"name", "Tiny"}, {"runtime", "mlx"}, {"manifest_url", host.url("/manifests/tiny.json")}};
    if (pin) entry["manifest_sha256"] = sha;
    entry.update(extra);
    host.publishRegistry({{"packs", {entry}}});
  }
  // The paths of the requests for files (not the registry or the manifest) from request `from` on, and
  // the Range each asked for ("" for none).
  std::vector<std::pair<std::string, std::string>> fileRequests(size_t from = 0) const {
    std::vector<std::pair<std::string, std::string>> found;
    const auto all = host.requests();
    for (size_t i = from; i < all.size(); ++i) {
      const auto request = nlohmann::json::parse(all[i]);
      const std::string path = request["path"];
      if (path.starts_with("/manifests/")) continue;
      std::string range;
      for (const auto& header : request["headers"])
        if (header[0] == "Range") range = header[1];
      found.emplace_back(path, range);
    }
    return found;
  }
  std::vector<std::string> filePaths(size_t from = 0) const {
    std::vector<std::string> paths;
    for (auto& [path, range] : fileRequests(from)) paths.push_back(path);
    return paths;
  }
};

}  // namespace tamsel::engine::MLXPackStore::testing
