#include "engine/packs/registry/pack_registry.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <set>

#include "engine/packs/registry/registry_sequence.h"
#include "engine/packs/registry/url_text.h"
#include "platform/base/check.h"
#include "platform/base/printf_text.h"
#include "platform/http/http_tasks.h"
#include "platform/os/base64.h"
#include "platform/os/crypto.h"
#include "platform/os/ed25519.h"

#ifndef TAMSEL_MODEL_HOST
#error "TAMSEL_MODEL_HOST is set by the build"
#endif
#ifndef TAMSEL_REGISTRY_PUBLIC_KEY
#error "TAMSEL_REGISTRY_PUBLIC_KEY is set by the build"
#endif

namespace tamsel::engine::MLXPackStore {

namespace detail {

// The built-in road's address and key. Test support replaces them before the first lookup
// (testing/built_in_registry.h); nothing else writes them.
struct BuiltIn {
  std::string signedRegistryURL;
  std::string signedLabRegistryURL;
  std::vector<uint8_t> publicKey;
};

constexpr std::string_view registryPath = "/manifests/v2/qwen3-asr-1.7b-stream/registry.signed.json";
constexpr std::string_view labRegistryPath = "/manifests/v2-lab/qwen3-asr-1.7b-stream/registry.signed.json";

struct Values {
  std::mutex mutex;
  BuiltIn builtIn;
  std::string registryURL;
  bool includeLabChannel = false;
  std::shared_ptr<const LogCallback> log;
};

Values& values() {
  static Values* made = [] {
    auto* v = new Values;
    const std::string origin = std::string("https://") + TAMSEL_MODEL_HOST;
    v->builtIn.signedRegistryURL = origin + std::string(registryPath);
    v->builtIn.signedLabRegistryURL = origin + std::string(labRegistryPath);
    auto key = platform::base64Decode(TAMSEL_REGISTRY_PUBLIC_KEY);
    TAMSEL_CHECK(key && key->size() == platform::Ed25519PublicKey::keyBytes,
                 "TAMSEL_REGISTRY_PUBLIC_KEY is not 32 bytes of standard Base64");
    v->builtIn.publicKey = std::move(*key);
    v->registryURL = v->builtIn.signedRegistryURL;
    return v;
  }();
  return *made;
}

void replaceBuiltIn(std::string origin, std::vector<uint8_t> publicKey) {
  auto& v = values();
  std::lock_guard lock(v.mutex);
  v.builtIn = {origin + std::string(registryPath), origin + std::string(labRegistryPath), std::move(publicKey)};
  v.registryURL = v.builtIn.signedRegistryURL;
}

}  // namespace detail

namespace {

using platform::async::Async;

template <class T>
T read(T detail::Values::*field) {
  auto& v = detail::values();
  std::lock_guard lock(v.mutex);
  return v.*field;
}

constexpr uint64_t documentLimit = 64 << 20;  // a registry or manifest is a few KiB

std::string hex(const platform::SHA256Digest& digest) { return platform::hexText(digest); }

std::optional<std::string> hostOf(std::string_view url) {
  auto parts = parseURL(url);
  return parts ? parts->host : std::nullopt;
}

// The payload of an envelope as a registry, with its channel as the channel check wants it.
struct Opened {
  Registry registry;
  std::string payloadSHA256;
};

std::expected<Opened, Error> openSigned(std::span<const uint8_t> envelope) {
  auto payload = verified(envelope);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto registry = decodeRegistry(*payload);
  if (!registry) return std::unexpected(std::move(registry.error()));
  return Opened{std::move(*registry), sha256(*payload)};
}

Async<std::expected<Registry, Error>> labRegistry(Network& network) {
  auto fetching = fetch(network, signedLabRegistryURL());
  auto bytes = co_await std::move(fetching);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  auto opened = openSigned(*bytes);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  if (opened->registry.channel != "lab")
    co_return std::unexpected(Failure::registry("the lab registry's payload says channel " +
                                                opened->registry.channel.value_or("none")));
  auto accepted = acceptSequence(registryPublicKey(), "lab", opened->registry.sequence, opened->payloadSHA256);
  if (!accepted) co_return std::unexpected(std::move(accepted.error()));
  co_return std::move(opened->registry);
}

}  // namespace

std::string signedRegistryURL() { return read(&detail::Values::builtIn).signedRegistryURL; }
std::string signedLabRegistryURL() { return read(&detail::Values::builtIn).signedLabRegistryURL; }

std::span<const uint8_t> registryPublicKey() {
  auto& v = detail::values();
  std::lock_guard lock(v.mutex);
  return v.builtIn.publicKey;  // replaced only before the first lookup
}

std::string registryURL() { return read(&detail::Values::registryURL); }
void setRegistryURL(std::string url) {
  auto& v = detail::values();
  std::lock_guard lock(v.mutex);
  v.registryURL = std::move(url);
}
bool includeLabChannel() { return read(&detail::Values::includeLabChannel); }
void setIncludeLabChannel(bool include) {
  auto& v = detail::values();
  std::lock_guard lock(v.mutex);
  v.includeLabChannel = include;
}
void setLog(LogCallback callback) {
  auto& v = detail::values();
  std::lock_guard lock(v.mutex);
  v.log = callback ? std::make_shared<const LogCallback>(std::move(callback)) : nullptr;
}
void log(const std::string& line) {
  if (auto callback = read(&detail::Values::log)) (*callback)(line);
}

std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  std::string text = platform::vprintfText(pattern, args);
  va_end(args);
  return text;
}

void useLabRegistry() {
  const char* value = std::getenv("TAMSEL_MODELS_REGISTRY_URL");
  if (value == nullptr) return;
  const auto parts = parseURL(value);
  if (!parts || parts->scheme != "https" || !parts->host) return;
  setRegistryURL(value);
}

bool usesSignedRegistry() { return registryURL() == signedRegistryURL(); }

Async<std::expected<std::vector<uint8_t>, Error>> fetch(Network& network, std::string url) {
  platform::HttpRequest request;
  request.url = url;
  request.idleTimeout = std::chrono::seconds(60);
  request.maxBodyBytes = documentLimit;
  request.caFile = network.caFile;
  auto fetching = platform::fetch(network.client, std::move(request));
  auto answer = co_await std::move(fetching);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->status != 200) co_return std::unexpected(Failure::registry(url + ": HTTP " + std::to_string(answer->status)));
  co_return std::move(answer->body);
}

std::expected<std::vector<uint8_t>, Error> verified(std::span<const uint8_t> signedRegistry) {
  auto envelope = decodeSignedRegistry(signedRegistry);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  std::vector<uint8_t> payload(envelope->payload.begin(), envelope->payload.end());
  const auto signature = platform::base64Decode(envelope->signature);
  if (signature && platform::Ed25519PublicKey(registryPublicKey()).isValidSignature(*signature, payload)) return payload;
  return std::unexpected(Failure::registry("the registry's signature does not verify"));
}

Async<std::expected<Registry, Error>> fetchRegistry(Network& network) {
  const std::string url = registryURL();
  auto fetching = fetch(network, url);
  auto bytes = co_await std::move(fetching);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  if (url != signedRegistryURL()) {
    auto plain = decodeRegistry(*bytes);
    if (!plain) co_return std::unexpected(std::move(plain.error()));
    co_return std::move(*plain);
  }
  auto opened = openSigned(*bytes);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  Registry registry = std::move(opened->registry);
  if (registry.channel && *registry.channel != "public")
    co_return std::unexpected(Failure::registry("the public registry's payload says channel " + *registry.channel));
  auto accepted = acceptSequence(registryPublicKey(), "public", registry.sequence, opened->payloadSHA256);
  if (!accepted) co_return std::unexpected(std::move(accepted.error()));
  if (!includeLabChannel()) co_return registry;
  auto reading = labRegistry(network);
  auto lab = co_await std::move(reading);
  if (!lab) {
    log("PACK: lab channel unavailable: " + defaultText(lab.error()));
    co_return registry;
  }
  std::set<std::string, std::less<>> ids;
  for (const auto& pack : registry.packs) ids.insert(pack.id);
  for (auto& pack : lab->packs)
    if (!ids.contains(pack.id)) registry.packs.push_back(std::move(pack));
  co_return registry;
}

Async<std::expected<Available, Error>> available(Network& network, Platform platform, Runtime runtime) {
  auto fetching = fetchRegistry(network);
  auto registry = co_await std::move(fetching);
  if (!registry) co_return std::unexpected(std::move(registry.error()));
  Available result;
  if (runtime == Runtime::mlx && registry->mlxDefaults) {
    const auto found = registry->mlxDefaults->find(std::string(name(platform)));
    if (found != registry->mlxDefaults->end()) result.defaultID = found->second;
  } else if (runtime == Runtime::keyboard) {
    result.defaultID = registry->keyboardDefault;
  }
  for (auto& pack : registry->packs)
    if (pack.runtime == name(runtime)) result.packs.push_back(std::move(pack));
  co_return result;
}

Async<std::expected<std::vector<Pack>, Error>> registryPacks(Network& network) {
  auto fetching = fetchRegistry(network);
  auto registry = co_await std::move(fetching);
  if (!registry) co_return std::unexpected(std::move(registry.error()));
  co_return std::move(registry->packs);
}

Async<std::expected<Pack, Error>> resolve(Network& network, std::optional<std::string> id, Platform platform,
                                          Runtime runtime) {
  auto listing = available(network, platform, runtime);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const auto wanted = id ? id : listed->defaultID;
  if (!wanted)
    co_return std::unexpected(Failure::registry("the registry names no " + std::string(name(runtime)) + " pack for " +
                                                std::string(name(platform))));
  for (auto& pack : listed->packs)
    if (pack.id == *wanted) co_return std::move(pack);
  co_return std::unexpected(Failure::registry("no MLX pack " + *wanted + " in the registry"));
}

Async<std::expected<std::optional<std::string>, Error>> weightsSHA256(Network& network, std::string id,
                                                                     Platform platform) {
  auto resolving = resolve(network, id, platform, Runtime::mlx);
  auto pack = co_await std::move(resolving);
  if (!pack) co_return std::unexpected(std::move(pack.error()));
  auto url = pinned(pack->manifestURL, pack->id + " manifest");
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto fetching = fetch(network, *url);
  auto bytes = co_await std::move(fetching);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  if (usesSignedRegistry() && (!pack->manifestSHA256 || sha256(*bytes) != *pack->manifestSHA256))
    co_return std::unexpected(Failure::registry(pack->id + ": manifest does not match the signed registry"));
  auto manifest = decodeManifest(*bytes);
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));
  for (const auto& variant : manifest->variants) {
    if (variant.runtime != "mlx") continue;
    for (const auto& artifact : variant.artifacts)
      if (artifact.path == "model.safetensors") co_return std::optional(artifact.sha256);
    co_return std::optional<std::string>();
  }
  co_return std::optional<std::string>();
}

std::expected<std::string, Error> pinned(std::string_view url, std::string_view what) {
  const auto registryHost = hostOf(registryURL());
  const auto parts = parseURL(url);
  if (parts && parts->scheme == "https" && parts->host && registryHost && *parts->host == *registryHost)
    return std::string(url);
  return std::unexpected(Failure::registry(std::string(what) + ": " + std::string(url) + " is not https on " +
                                           registryHost.value_or("?")));
}

std::string sha256(std::span<const uint8_t> bytes) { return hex(platform::sha256(bytes)); }

std::expected<std::string, Error> sha256(const std::filesystem::path& file) {
  auto digest = platform::sha256OfFile(file);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return hex(*digest);
}

std::expected<TimedHash, Error> timedHash(const std::filesystem::path& file) {
  const auto start = std::chrono::steady_clock::now();
  auto digest = sha256(file);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return TimedHash{std::move(*digest),
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

}  // namespace tamsel::engine::MLXPackStore
