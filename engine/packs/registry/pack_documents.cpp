#include "engine/packs/registry/pack_documents.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/os/json.h"

namespace tamsel::engine::MLXPackStore {

namespace {

using nlohmann::json;

struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Strict readers: a required key must be there with exactly its type; an optional one may also be
// missing or null.
const json* find(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}
const json& required(const json& object, const char* key) {
  const json* value = find(object, key);
  if (value == nullptr) throw Bad(std::string("missing key \"") + key + "\"");
  return *value;
}
const json& object(const json& value, const char* what) {
  if (!value.is_object()) throw Bad(std::string(what) + " is not an object");
  return value;
}
std::string text(const json& value, const char* key) {
  if (!value.is_string()) throw Bad(std::string("\"") + key + "\" is not a string");
  return value.get<std::string>();
}
int64_t signed64(const json& value, const char* key) {
  if (value.is_number_integer() && !(value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)))
    return value.get<int64_t>();
  throw Bad(std::string("\"") + key + "\" is not a signed 64-bit integer");
}
std::string requiredText(const json& o, const char* key) { return text(required(o, key), key); }
std::optional<std::string> optionalText(const json& o, const char* key) {
  const json* v = find(o, key);
  return v ? std::optional(text(*v, key)) : std::nullopt;
}
const json& list(const json& value, const char* key) {
  if (!value.is_array()) throw Bad(std::string("\"") + key + "\" is not an array");
  return value;
}

template <class T, class Read>
std::expected<T, DecodingError> decode(std::span<const uint8_t> bytes, const char* what, Read read) {
  auto parsed = platform::parseJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed) return std::unexpected(DecodingError{std::string("decode ") + what + ": " + parsed.error().description()});
  try {
    return read(object(*parsed, what));
  } catch (const std::exception& e) {  // Bad, and nlohmann's own on a string that is not UTF-8
    return std::unexpected(DecodingError{std::string("decode ") + what + ": " + e.what()});
  }
}

Pack readPack(const json& o) {
  object(o, "a pack entry");
  Pack pack;
  pack.id = requiredText(o, "id");
  pack.name = requiredText(o, "name");
  pack.manifestURL = requiredText(o, "manifest_url");
  pack.manifestSHA256 = optionalText(o, "manifest_sha256");
  pack.runtime = optionalText(o, "runtime");
  pack.base = optionalText(o, "base");
  pack.quant = optionalText(o, "quant");
  if (const json* v = find(o, "size_mb")) pack.sizeMB = signed64(*v, "size_mb");
  pack.status = optionalText(o, "status");
  pack.timingHead = optionalText(o, "timing_head");
  pack.displayName = optionalText(o, "display_name");
  pack.displayDetails = optionalText(o, "display_details");
  pack.baseWeightsSHA256 = optionalText(o, "base_weights_sha256");
  return pack;
}

Artifact readArtifact(const json& o) {
  object(o, "an artifact");
  return {requiredText(o, "path"), optionalText(o, "url"), signed64(required(o, "size_bytes"), "size_bytes"),
          requiredText(o, "sha256")};
}

std::vector<Artifact> readArtifacts(const json& value, const char* key) {
  std::vector<Artifact> artifacts;
  for (const auto& a : list(value, key)) artifacts.push_back(readArtifact(a));
  return artifacts;
}

Variant readVariant(const json& o) {
  object(o, "a variant");
  Variant variant;
  variant.runtime = requiredText(o, "runtime");
  variant.installDir = requiredText(o, "install_dir");
  variant.artifacts = readArtifacts(required(o, "artifacts"), "artifacts");
  if (const json* c = find(o, "chunked")) {
    object(*c, "\"chunked\"");
    auto layout = ChunkedPack::Layout::decode(object(required(*c, "layout"), "\"layout\"").dump());
    if (!layout) throw Bad(layout.error());
    variant.chunked = Chunked{std::move(*layout), requiredText(*c, "base")};
  }
  if (const json* v = find(o, "optional_artifacts")) variant.optionalArtifacts = readArtifacts(*v, "optional_artifacts");
  return variant;
}

}  // namespace

std::string_view name(Platform platform) { return platform == Platform::macos ? "macos" : "ios"; }

std::string_view name(Runtime runtime) {
  switch (runtime) {
    case Runtime::mlx: return "mlx";
    case Runtime::mlxAligner: return "mlx-aligner";
    case Runtime::keyboard: return "keyboard";
    case Runtime::mlxAdapter: return "mlx-adapter";
  }
  return "mlx";
}

std::optional<Platform> parsePlatform(std::string_view text) {
  for (Platform p : {Platform::macos, Platform::ios})
    if (name(p) == text) return p;
  return std::nullopt;
}

std::optional<Runtime> parseRuntime(std::string_view text) {
  for (Runtime r : {Runtime::mlx, Runtime::mlxAligner, Runtime::keyboard, Runtime::mlxAdapter})
    if (name(r) == text) return r;
  return std::nullopt;
}

std::expected<SignedRegistry, DecodingError> decodeSignedRegistry(std::span<const uint8_t> bytes) {
  return decode<SignedRegistry>(bytes, "the signed registry", [](const json& o) {
    return SignedRegistry{requiredText(o, "payload"), requiredText(o, "signature")};
  });
}

std::expected<Registry, DecodingError> decodeRegistry(std::span<const uint8_t> bytes) {
  return decode<Registry>(bytes, "the registry", [](const json& o) {
    Registry registry;
    for (const auto& p : list(required(o, "packs"), "packs")) registry.packs.push_back(readPack(p));
    registry.channel = optionalText(o, "channel");
    if (const json* d = find(o, "mlx_defaults")) {
      object(*d, "\"mlx_defaults\"");
      std::map<std::string, std::string> defaults;
      for (const auto& [key, value] : d->items()) defaults[key] = text(value, "mlx_defaults");
      registry.mlxDefaults = std::move(defaults);
    }
    registry.keyboardDefault = optionalText(o, "keyboard_default");
    if (const json* s = find(o, "sequence")) {
      const int64_t sequence = signed64(*s, "sequence");
      if (sequence < 0) throw Bad("\"sequence\" is negative");
      registry.sequence = static_cast<uint64_t>(sequence);
    }
    return registry;
  });
}

std::expected<Manifest, DecodingError> decodeManifest(std::span<const uint8_t> bytes) {
  return decode<Manifest>(bytes, "the manifest", [](const json& o) {
    Manifest manifest;
    for (const auto& v : list(required(o, "variants"), "variants")) manifest.variants.push_back(readVariant(v));
    return manifest;
  });
}

}  // namespace tamsel::engine::MLXPackStore
