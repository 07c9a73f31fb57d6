#pragma once
// The documents of the model host, as the pack store reads them: the signed envelope, the registry,
// its pack entries, the manifests with their variants, artifacts and chunk layouts. Each reader is a
// function over bytes (outside input: every key is checked for its type; keys not listed are ignored;
// an optional key may be missing or null). The system never writes these documents.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pack_format/chunked_pack.h"
#include "engine/packs/registry/pack_store_error.h"

namespace tamsel::engine::MLXPackStore {

enum class Platform { macos, ios };
enum class Runtime { mlx, mlxAligner, keyboard, mlxAdapter };
// "macos", "ios"; "mlx", "mlx-aligner", "keyboard", "mlx-adapter".
std::string_view name(Platform platform);
std::string_view name(Runtime runtime);
std::optional<Platform> parsePlatform(std::string_view text);
std::optional<Runtime> parseRuntime(std::string_view text);

// {"payload": the registry as JSON text, "signature": standard Base64 of its Ed25519 signature}.
struct SignedRegistry {
  std::string payload;
  std::string signature;
};

struct Pack {
  std::string id;
  std::string name;
  std::string manifestURL;
  std::optional<std::string> manifestSHA256;
  std::optional<std::string> runtime;
  std::optional<std::string> base;
  std::optional<std::string> quant;
  std::optional<int64_t> sizeMB;
  std::optional<std::string> status;
  std::optional<std::string> timingHead;
  std::optional<std::string> displayName;
  std::optional<std::string> displayDetails;
  std::optional<std::string> baseWeightsSHA256;

  const std::string& title() const { return displayName ? *displayName : name; }
  bool operator==(const Pack&) const = default;
};

struct Registry {
  std::vector<Pack> packs;
  std::optional<std::string> channel;
  std::optional<std::map<std::string, std::string>> mlxDefaults;
  std::optional<std::string> keyboardDefault;
  // "sequence": grows with every version the host signs, so that an older signed registry is not
  // taken again (absent: 0).
  uint64_t sequence = 0;
};

struct Artifact {
  std::string path;
  std::optional<std::string> url;
  int64_t sizeBytes = 0;
  std::string sha256;
  bool operator==(const Artifact&) const = default;
};

struct Chunked {
  ChunkedPack::Layout layout;
  std::string base;  // the chunks' address prefix, ending in its own separator
};

struct Variant {
  std::string runtime;
  std::string installDir;
  std::vector<Artifact> artifacts;
  std::optional<Chunked> chunked;
  std::optional<std::vector<Artifact>> optionalArtifacts;
};

struct Manifest {
  std::vector<Variant> variants;
};

std::expected<SignedRegistry, DecodingError> decodeSignedRegistry(std::span<const uint8_t> bytes);
std::expected<Registry, DecodingError> decodeRegistry(std::span<const uint8_t> bytes);
std::expected<Manifest, DecodingError> decodeManifest(std::span<const uint8_t> bytes);

}  // namespace tamsel::engine::MLXPackStore
