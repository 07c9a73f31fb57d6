#include "engine/packs/registry/pack_documents.h"

#include <gtest/gtest.h>

#include "engine/packs/registry/url_text.h"

namespace tamsel::engine::MLXPackStore {
namespace {

std::span<const uint8_t> bytes(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

TEST(PackDocuments, TheRegistryIsReadStrictly) {
  auto registry = decodeRegistry(bytes(R"({"packs":[{"id":"a","name":"A","manifest_url":"u","size_mb":12,
      "runtime":null,"display_name":"Shown","extra":[1]}],"channel":null,"mlx_defaults":{"macos":"a"},"sequence":7})"));
  ASSERT_TRUE(registry) << registry.error().description();
  ASSERT_EQ(registry->packs.size(), 1u);
  EXPECT_EQ(registry->packs[0].sizeMB, 12);
  EXPECT_EQ(registry->packs[0].runtime, std::nullopt) << "null counts as missing";
  EXPECT_EQ(registry->packs[0].title(), "Shown");
  EXPECT_EQ(registry->channel, std::nullopt);
  EXPECT_EQ(registry->sequence, 7u);
  EXPECT_EQ(decodeRegistry(bytes(R"({"packs":[]})"))->sequence, 0u);

  for (const char* bad : {R"({})", R"({"packs":{}})", R"({"packs":[{"id":"a","name":"A"}]})",
                          R"({"packs":[{"id":1,"name":"A","manifest_url":"u"}]})",
                          R"({"packs":[{"id":"a","name":"A","manifest_url":"u","size_mb":1.5}]})",
                          R"({"packs":[],"mlx_defaults":{"macos":1}})", R"({"packs":[],"sequence":-1})",
                          R"({"packs":[],"sequence":"3"})", R"([1])", R"({"packs":[]} trailing)", "\xff"}) {
    EXPECT_FALSE(decodeRegistry(bytes(bad))) << bad;
  }
}

TEST(PackDocuments, ManifestsCarryVariantsArtifactsAndLayouts) {
  const std::string chunk(64, 'a');
  auto manifest = decodeManifest(bytes(R"({"variants":[{"runtime":"mlx","install_dir":"d","artifacts":[
      {"path":"model.safetensors","url":"https://h/m","size_bytes":9007199254740993,"sha256":"x"}],
      "optional_artifacts":[{"path":"t","size_bytes":0,"sha256":"y"}],
      "chunked":{"base":"https://h/c/","layout":{"format":"tamsel-pack/2","chunker":{"name":"c","min":1,"avg":2,"max":3,
      "level":1,"align":16384},"files":[{"path":"model.safetensors","size":1,"sha256":"x","chunks":[
      {"offset":0,"length":1,"sha256":")" + chunk + R"("}]}]}}}]})"));
  ASSERT_TRUE(manifest) << manifest.error().description();
  const auto& variant = manifest->variants.at(0);
  EXPECT_EQ(variant.artifacts.at(0).sizeBytes, 9007199254740993) << "64-bit sizes are exact";
  EXPECT_EQ(variant.optionalArtifacts->at(0).url, std::nullopt);
  EXPECT_EQ(variant.chunked->base, "https://h/c/");
  EXPECT_EQ(variant.chunked->layout.files.at(0).chunks.at(0).sha256, chunk);

  for (const char* bad : {R"({"variants":[{"runtime":"mlx","artifacts":[]}]})",
                          R"({"variants":[{"runtime":"mlx","install_dir":"d","artifacts":[{"path":"p","size_bytes":-0.5,"sha256":"s"}]}]})",
                          R"({"variants":[{"runtime":"mlx","install_dir":"d","artifacts":[],"chunked":{"base":"b"}}]})"}) {
    EXPECT_FALSE(decodeManifest(bytes(bad))) << bad;
  }
  EXPECT_TRUE(decodeSignedRegistry(bytes(R"({"payload":"{}","signature":"AA=="})")));
  EXPECT_FALSE(decodeSignedRegistry(bytes(R"({"payload":{},"signature":"AA=="})")));
}

TEST(PackDocuments, EnumerationsTravelByTheirRawValues) {
  EXPECT_EQ(parseRuntime("mlx-aligner"), Runtime::mlxAligner);
  EXPECT_EQ(name(Runtime::mlxAdapter), "mlx-adapter");
  EXPECT_EQ(parseRuntime("MLX"), std::nullopt);
  EXPECT_EQ(parsePlatform("ios"), Platform::ios);
  EXPECT_EQ(parsePlatform("linux"), std::nullopt);
}

TEST(URLText, SchemeAndHostOfAbsoluteURLs) {
  struct Case {
    const char* text;
    std::optional<std::string> scheme, host;
  } cases[] = {
      {"https://h.example:8443/a/b?c#d", "https", "h.example"},
      {"https://user:pw@h.example/x", "https", "h.example"},
      {"https://[::1]:9/x", "https", "[::1]"},
      {"HTTPS://Host/x", "HTTPS", "Host"},
      {"http://h/x", "http", "h"},
      {"https:///x", "https", std::nullopt},
      {"mailto:a@b", "mailto", std::nullopt},
      {"https://h:port/x", std::nullopt, std::nullopt},
      {"https://h/a b", std::nullopt, std::nullopt},
      {"https://h/%zz", std::nullopt, std::nullopt},
      {"/relative/path", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parts = parseURL(c.text);
    EXPECT_EQ(parts ? std::optional(parts->scheme) : std::nullopt, c.scheme) << c.text;
    EXPECT_EQ(parts ? parts->host : std::nullopt, c.host) << c.text;
  }
}

}  // namespace
}  // namespace tamsel::engine::MLXPackStore
