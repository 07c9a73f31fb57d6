#pragma once
// MLXPackStore, the registry side: which model packs exist and where their files are. The registry is
// one JSON document on the model host inside a signed envelope; on the built-in address it is taken
// only when its Ed25519 signature verifies under the key built into the program, its channel is
// "public", and its "sequence" is not older than one already accepted (registry_sequence.h). The lab
// channel, when switched on, adds the lab registry's packs (same host, same key). An address overridden
// by useLabRegistry() (canary builds) is read as a plain document: no signature, no pin, no lab channel.
//
// Process-wide values (the registry address, the lab switch, the log callback) are written at start-up
// before the first lookup; they are guarded, so reads from any task are safe. Nothing is cached: every
// lookup fetches the registry again.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/packs/registry/pack_documents.h"
#include "engine/packs/registry/pack_store_error.h"
#include "platform/async/async.h"
#include "platform/http/http_client.h"

namespace tamsel::engine::MLXPackStore {

// What the pack store's network operations run on: the HTTP client, the monotonic clock that times
// pauses and lock waits (tests pass a ManualClock), and the certificate authorities trusted in place of
// the system's (tests pass their loopback server's).
struct Network {
  platform::HttpClient& client;
  platform::Clock& clock;
  std::optional<std::filesystem::path> caFile;
};

// The built-in registry: https on the model host (the build setting TAMSEL_MODEL_HOST) with the path
// "/manifests/v2/qwen3-asr-1.7b-stream/registry.signed.json", and its lab counterpart under "v2-lab".
std::string signedRegistryURL();
std::string signedLabRegistryURL();
// The Ed25519 key that signs the registry (the build setting TAMSEL_REGISTRY_PUBLIC_KEY, 44 characters
// of Base64 decoded once; the build must give a valid key).
std::span<const uint8_t> registryPublicKey();

// The registry address in use; starts as signedRegistryURL().
std::string registryURL();
void setRegistryURL(std::string url);
// Whether the built-in road also reads the lab registry; false until the application sets it.
bool includeLabChannel();
void setIncludeLabChannel(bool include);
// The pack store's log: one complete line per call, from any task; lines are dropped while it is unset.
using LogCallback = std::function<void(const std::string&)>;
void setLog(LogCallback callback);
void log(const std::string& line);

// Canary builds only: TAMSEL_MODELS_REGISTRY_URL, when it is an https URL, becomes registryURL. Any
// other value (absent, empty, unparsable, another scheme) changes nothing and is not reported: an
// unsigned document never comes over plain http.
void useLabRegistry();

// The bytes at an https address answered with status 200; another status fails with registry "<url>:
// HTTP <status>". The HTTP client's errors pass unchanged.
platform::async::Async<std::expected<std::vector<uint8_t>, Error>> fetch(Network& network, std::string url);
// The payload's bytes when the envelope's signature (strict Base64 of 64 bytes) verifies under the
// registry key; registry "the registry's signature does not verify" otherwise.
std::expected<std::vector<uint8_t>, Error> verified(std::span<const uint8_t> signedRegistry);
platform::async::Async<std::expected<Registry, Error>> fetchRegistry(Network& network);

struct Available {
  std::vector<Pack> packs;
  std::optional<std::string> defaultID;
};
platform::async::Async<std::expected<Available, Error>> available(Network& network, Platform platform, Runtime runtime);
platform::async::Async<std::expected<std::vector<Pack>, Error>> registryPacks(Network& network);
platform::async::Async<std::expected<Pack, Error>> resolve(Network& network, std::optional<std::string> id,
                                                           Platform platform, Runtime runtime);
platform::async::Async<std::expected<std::optional<std::string>, Error>> weightsSHA256(Network& network,
                                                                                      std::string id,
                                                                                      Platform platform);

// The address when it is https on the host of registryURL(); registry "<what>: <url> is not https on
// <host>" otherwise.
std::expected<std::string, Error> pinned(std::string_view url, std::string_view what);
// Whether the built-in signed registry is the one in use.
bool usesSignedRegistry();

// The file's SHA-256 in 64 lowercase hexadecimal digits, read in blocks of 8 MiB.
std::expected<std::string, Error> sha256(const std::filesystem::path& file);
std::string sha256(std::span<const uint8_t> bytes);
struct TimedHash {
  std::string sha256;
  double seconds = 0;
};
std::expected<TimedHash, Error> timedHash(const std::filesystem::path& file);

// A size in whole mebibytes, as log lines print it.
inline int64_t mebibytes(int64_t bytes) { return bytes >> 20; }
// printf-style formatting for the log's fixed formats.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tamsel::engine::MLXPackStore
