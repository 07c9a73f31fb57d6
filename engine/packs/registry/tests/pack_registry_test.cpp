#include "engine/packs/registry/pack_registry.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/packs/registry/testing/model_host.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::MLXPackStore {
namespace {

using nlohmann::json;
using testing::run;
using testing::TestModelHost;

template <class T>
std::string failureOf(const std::expected<T, Error>& result) {
  return result ? "(no failure)" : description(result.error());
}

json entry(std::string id, std::optional<std::string> runtime = "mlx") {
  json e{{"id", id}, {"name", id + " name"}, {"manifest_url", "https://example.invalid/" + id}};
  if (runtime) e["runtime"] = *runtime;
  return e;
}

class PackRegistryTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder folder{"pack-registry"};
  TestModelHost host{folder.path()};

  std::expected<Registry, Error> fetchNow() { return run(fetchRegistry(host.network())); }
  std::vector<std::string> ids(const std::vector<Pack>& packs) {
    std::vector<std::string> out;
    for (const auto& p : packs) out.push_back(p.id);
    return out;
  }
};

TEST_F(PackRegistryTest, LookupsReadTheSignedRegistry) {
  host.publishRegistry({{"packs", {entry("a"), entry("b", "mlx-aligner"), entry("bare", std::nullopt), entry("c")}},
                        {"mlx_defaults", {{"macos", "a"}, {"ios", "c"}}},
                        {"keyboard_default", "k"},
                        {"unknown_key", 1}});
  auto all = run(registryPacks(host.network()));
  ASSERT_TRUE(all) << failureOf(all);
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"a", "b", "bare", "c"}));

  auto mlx = run(available(host.network(), Platform::ios, Runtime::mlx));
  ASSERT_TRUE(mlx) << failureOf(mlx);
  EXPECT_EQ(ids(mlx->packs), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(mlx->defaultID, "c");
  auto aligner = run(available(host.network(), Platform::macos, Runtime::mlxAligner));
  ASSERT_TRUE(aligner);
  EXPECT_EQ(ids(aligner->packs), (std::vector<std::string>{"b"}));
  EXPECT_EQ(aligner->defaultID, std::nullopt);
  auto keyboard = run(available(host.network(), Platform::macos, Runtime::keyboard));
  ASSERT_TRUE(keyboard);
  EXPECT_TRUE(keyboard->packs.empty());
  EXPECT_EQ(keyboard->defaultID, "k");

  auto byDefault = run(resolve(host.network(), std::nullopt, Platform::macos, Runtime::mlx));
  ASSERT_TRUE(byDefault) << failureOf(byDefault);
  EXPECT_EQ(byDefault->id, "a");
  EXPECT_EQ(byDefault->title(), "a name");
  EXPECT_EQ(failureOf(run(resolve(host.network(), "bare", Platform::macos, Runtime::mlx))),
            "no MLX pack bare in the registry");
  EXPECT_EQ(failureOf(run(resolve(host.network(), "a", Platform::macos, Runtime::mlxAdapter))),
            "no MLX pack a in the registry");
}

TEST_F(PackRegistryTest, ResolveWithoutIdNeedsADefault) {
  host.publishRegistry({{"packs", {entry("a")}}});
  EXPECT_EQ(failureOf(run(resolve(host.network(), std::nullopt, Platform::macos, Runtime::mlx))),
            "the registry names no mlx pack for macos");
}

TEST_F(PackRegistryTest, ThePublicRegistryMustSayPublicOrNothing) {
  host.publishRegistry({{"packs", json::array()}, {"channel", "public"}});
  EXPECT_TRUE(fetchNow());
  host.publishRegistry({{"packs", json::array()}, {"channel", "lab"}});
  EXPECT_EQ(failureOf(fetchNow()), "the public registry's payload says channel lab");
}

TEST_F(PackRegistryTest, EnvelopesThatDoNotVerifyAreRefused) {
  const std::string payload = json{{"packs", {entry("a")}}}.dump();
  const std::string signature = host.key().sign(payload);
  testing::TestSigningKey other(folder.path() / "keys", "other");
  std::string flipped = payload;
  flipped[flipped.size() / 2] ^= 0x01;
  struct Case {
    const char* what;
    std::string envelope;
  } cases[] = {
      {"a line break inside", TestModelHost::envelopeText(payload, signature.substr(0, 40) + "\n" + signature.substr(40))},
      {"a trailing newline", TestModelHost::envelopeText(payload, signature + "\n")},
      {"a flipped payload byte", TestModelHost::envelopeText(flipped, signature)},
      {"another key's signature", other.envelope(payload)},
      {"no Base64", TestModelHost::envelopeText(payload, "not base64!")},
      {"a short signature", TestModelHost::envelopeText(payload, signature.substr(0, 44))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.put(TestModelHost::registryPath, c.envelope);
    EXPECT_EQ(failureOf(fetchNow()), "the registry's signature does not verify");
  }
  host.put(TestModelHost::registryPath, TestModelHost::envelopeText(payload, signature));
  EXPECT_TRUE(fetchNow()) << "the same envelope, unbroken";
  host.put(TestModelHost::registryPath, payload);  // a plain document on the signed road
  EXPECT_TRUE(std::holds_alternative<DecodingError>(fetchNow().error()));
}

TEST_F(PackRegistryTest, StatusesOtherThan200Fail) {
  for (const char* query : {"?status=404", "?status=204"}) {
    const auto url = host.url(std::string("/doc.json") + query);
    EXPECT_EQ(failureOf(run(fetch(host.network(), url))), url + ": HTTP " + std::string(query + 8));
  }
  EXPECT_EQ(failureOf(fetchNow()), signedRegistryURL() + ": HTTP 404") << "nothing published";
}

TEST_F(PackRegistryTest, TheLabChannelAddsItsOwnPacksAfterThePublicOnes) {
  setIncludeLabChannel(true);
  host.publishRegistry({{"packs", {entry("a"), entry("b")}}, {"mlx_defaults", {{"macos", "a"}}}});
  host.publishRegistry({{"packs", {entry("lab1"), entry("b", "mlx-adapter"), entry("lab2")}},
                        {"channel", "lab"},
                        {"mlx_defaults", {{"macos", "lab1"}}}},
                       true);
  auto registry = fetchNow();
  ASSERT_TRUE(registry) << failureOf(registry);
  EXPECT_EQ(ids(registry->packs), (std::vector<std::string>{"a", "b", "lab1", "lab2"}));
  EXPECT_EQ(registry->packs[1].runtime, "mlx") << "the public entry is kept";
  EXPECT_EQ(registry->mlxDefaults->at("macos"), "a");
  setIncludeLabChannel(false);
}

TEST_F(PackRegistryTest, ALabRegistryThatFailsIsLoggedAndLeftOut) {
  setIncludeLabChannel(true);
  host.publishRegistry({{"packs", {entry("a")}}});
  struct Case {
    const char* what;
    std::string lab;  // the bytes at the lab address; empty: nothing there
    std::string logged;
  } cases[] = {
      {"no channel", host.key().envelope(json{{"packs", {entry("l")}}}.dump()),
       "PACK: lab channel unavailable: registry(\"the lab registry's payload says channel none\")"},
      {"channel public", host.key().envelope(json{{"packs", {entry("l")}}, {"channel", "public"}}.dump()),
       "PACK: lab channel unavailable: registry(\"the lab registry's payload says channel public\")"},
      {"a bad signature", TestModelHost::envelopeText(json{{"packs", json::array()}, {"channel", "lab"}}.dump(), "AAAA"),
       "PACK: lab channel unavailable: registry(\"the registry's signature does not verify\")"},
      {"missing", "", "PACK: lab channel unavailable: registry(\"" + signedLabRegistryURL() + ": HTTP 404\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(host.files() / std::string(TestModelHost::labRegistryPath.substr(1)));
    if (!c.lab.empty()) host.put(TestModelHost::labRegistryPath, c.lab);
    host.clearLog();
    auto registry = fetchNow();
    ASSERT_TRUE(registry) << failureOf(registry);
    EXPECT_EQ(ids(registry->packs), std::vector<std::string>{"a"});
    EXPECT_EQ(host.logLines(), std::vector<std::string>{c.logged});
  }
  setIncludeLabChannel(false);
}

TEST_F(PackRegistryTest, PinnedAcceptsOnlyHttpsOnTheRegistryHost) {
  const std::string good = host.url("/m.json");
  EXPECT_EQ(pinned(good, "x manifest").value(), good);
  for (std::string bad : {std::string("http://127.0.0.1/m.json"), host.url("/m.json", "localhost"),
                          std::string("https://"), std::string("not a url")}) {
    EXPECT_EQ(failureOf(pinned(bad, "x manifest")), "x manifest: " + bad + " is not https on 127.0.0.1");
  }
}

TEST_F(PackRegistryTest, WeightsDigestComesFromThePinnedManifest) {
  const json artifact{{"path", "model.safetensors"}, {"size_bytes", 3}, {"sha256", "abc"}};
  const json other{{"path", "vocab.json"}, {"size_bytes", 3}, {"sha256", "def"}};
  const auto pinOf = [&](const char* path, const json& manifest) { return host.publishManifest(path, manifest); };
  const auto good = pinOf("/m/good.json", {{"variants", {{{"runtime", "mlx"}, {"install_dir", "g"}, {"artifacts", {other, artifact}}}}}});
  const auto optionalOnly = pinOf("/m/opt.json", {{"variants", {{{"runtime", "mlx"}, {"install_dir", "o"}, {"artifacts", {other}},
                                                                 {"optional_artifacts", {artifact}}}}}});
  const auto noMlx = pinOf("/m/aligner.json", {{"variants", {{{"runtime", "mlx-aligner"}, {"install_dir", "a"}, {"artifacts", {artifact}}}}}});
  const auto pack = [&](const char* id, const char* path, std::optional<std::string> pin) {
    json e{{"id", id}, {"name", id}, {"runtime", "mlx"}, {"manifest_url", host.url(path)}};
    if (pin) e["manifest_sha256"] = *pin;
    return e;
  };
  std::string capitals = good;
  for (auto& c : capitals) c = char(std::toupper(c));
  host.publishRegistry({{"packs",
                         {pack("good", "/m/good.json", good), pack("opt", "/m/opt.json", optionalOnly),
                          pack("aligner", "/m/aligner.json", noMlx), pack("unpinned", "/m/good.json", std::nullopt),
                          pack("capitals", "/m/good.json", capitals), pack("wrong", "/m/good.json", noMlx)}}});
  auto digest = [&](const char* id) { return run(weightsSHA256(host.network(), id, Platform::macos)); };
  EXPECT_EQ(digest("good").value(), "abc");
  EXPECT_EQ(digest("opt").value(), std::nullopt);
  EXPECT_EQ(digest("aligner").value(), std::nullopt);
  for (const char* id : {"unpinned", "capitals", "wrong"})
    EXPECT_EQ(failureOf(digest(id)), std::string(id) + ": manifest does not match the signed registry");
}

TEST_F(PackRegistryTest, ACanaryOverrideReadsAPlainDocumentAndMovesThePin) {
  const json manifest{{"variants", {{{"runtime", "mlx"}, {"install_dir", "d"},
                                     {"artifacts", {{{"path", "model.safetensors"}, {"size_bytes", 1}, {"sha256", "ff"}}}}}}}};
  host.publishManifest("/plain/m.json", manifest);
  host.put("/plain/registry.json",
           json{{"packs", {{{"id", "p"}, {"name", "p"}, {"runtime", "mlx"}, {"manifest_url", host.url("/plain/m.json", "localhost")}}}},
                {"channel", "anything"}}
               .dump());
  setIncludeLabChannel(true);  // no lab channel on this road
  const std::string overridden = host.url("/plain/registry.json", "localhost");
  setenv("TAMSEL_MODELS_REGISTRY_URL", overridden.c_str(), 1);
  useLabRegistry();
  EXPECT_EQ(registryURL(), overridden);
  auto registry = fetchNow();
  ASSERT_TRUE(registry) << failureOf(registry);
  EXPECT_EQ(registry->packs.size(), 1u);
  EXPECT_EQ(run(weightsSHA256(host.network(), "p", Platform::macos)).value(), "ff") << "no pin on this road";
  EXPECT_EQ(failureOf(pinned(host.url("/x"), "x")), "x: " + host.url("/x") + " is not https on localhost");
  for (const auto& request : host.requests()) EXPECT_EQ(request.find("v2-lab"), std::string::npos) << request;

  // Values that are not an https URL change nothing: the signed road stays.
  setRegistryURL(signedRegistryURL());
  for (const char* ignored : {"http://127.0.0.1/plain/registry.json", "", "not a url", "ftp://127.0.0.1/r"}) {
    setenv("TAMSEL_MODELS_REGISTRY_URL", ignored, 1);
    useLabRegistry();
    EXPECT_EQ(registryURL(), signedRegistryURL()) << ignored;
  }
  unsetenv("TAMSEL_MODELS_REGISTRY_URL");
  useLabRegistry();
  EXPECT_TRUE(usesSignedRegistry());
  setIncludeLabChannel(false);
}

TEST_F(PackRegistryTest, AnOlderSignedRegistryIsRefused) {
  const auto publish = [&](std::optional<int> sequence, const char* id) {
    json registry{{"packs", {entry(id)}}};
    if (sequence) registry["sequence"] = *sequence;
    host.publishRegistry(registry);
    return fetchNow();
  };
  // Without "sequence" every version is taken, also when it changes between lookups.
  EXPECT_TRUE(publish(std::nullopt, "a"));
  EXPECT_TRUE(publish(std::nullopt, "b"));
  EXPECT_TRUE(publish(5, "a"));
  EXPECT_TRUE(publish(5, "a")) << "the same document again";
  EXPECT_EQ(failureOf(publish(5, "b")), "the registry's sequence 5 was accepted before with other contents");
  EXPECT_EQ(failureOf(publish(4, "a")), "the registry's sequence 4 is older than 5 already accepted");
  EXPECT_EQ(failureOf(publish(std::nullopt, "a")), "the registry's sequence 0 is older than 5 already accepted");
  EXPECT_TRUE(publish(6, "b"));
  EXPECT_EQ(failureOf(publish(5, "a")), "the registry's sequence 5 is older than 6 already accepted");

  // The lab channel keeps its own sequence; a refusal is logged like its other failures.
  setIncludeLabChannel(true);
  publish(6, "b");
  host.publishRegistry({{"packs", {entry("l1")}}, {"channel", "lab"}, {"sequence", 2}}, true);
  EXPECT_EQ(fetchNow().value().packs.size(), 2u);
  host.publishRegistry({{"packs", {entry("l2")}}, {"channel", "lab"}, {"sequence", 1}}, true);
  host.clearLog();
  EXPECT_EQ(fetchNow().value().packs.size(), 1u);
  EXPECT_EQ(host.logLines(), std::vector<std::string>{"PACK: lab channel unavailable: registry(\"the registry's sequence 1 "
                                                      "is older than 2 already accepted\")"});
  setIncludeLabChannel(false);

  // A record that cannot be read counts as nothing accepted.
  testing::writeAll(folder.path() / "state" / "tamsel" / "registry-sequence.json", "{not json");
  EXPECT_TRUE(publish(1, "a"));
}

TEST(PackStoreFailure, StalledWritersDescribeTheirProgress) {
  EXPECT_EQ(Failure::otherWriterStalled(1, 3).description(),
            "another app is downloading this model (33%) and has paused; open it to finish");
  EXPECT_EQ(Failure::otherWriterStalled(250, 4000).description(),
            "another app is downloading this model (6%) and has paused; open it to finish");
  EXPECT_EQ(Failure::otherWriterStalled(0, 0).description(),
            "another app is installing this model and has paused; open it to finish");
  EXPECT_EQ(Failure::registry("x").defaultText(), "registry(\"x\")");
}

// The digest of a file that crosses the 8 MiB block, against sha256sum.
TEST(PackStoreDigest, FileDigestMatchesSha256sum) {
  platform::testing::TempFolder folder("pack-digest");
  const auto file = folder.path() / "big.bin";
  std::string bytes((8 << 20) + 12345, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
  testing::writeAll(file, bytes);
  const auto listed = folder.path() / "sum.txt";
  ASSERT_EQ(std::system(("sha256sum '" + file.string() + "' > '" + listed.string() + "'").c_str()), 0);
  auto digest = timedHash(file);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->sha256, testing::readAll(listed).substr(0, 64));
  EXPECT_GE(digest->seconds, 0);
  EXPECT_TRUE(std::holds_alternative<platform::FileError>(sha256(folder.path() / "missing").error()));
}

}  // namespace
}  // namespace tamsel::engine::MLXPackStore
