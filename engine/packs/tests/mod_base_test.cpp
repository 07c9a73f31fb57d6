#include "engine/packs/mod_base.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "mx/mx.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

// A file of the 8-byte little-endian length `length` followed by `body`.
fs::path rawFile(const fs::path& path, uint64_t length, const std::string& body) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 8; ++i) out.put(static_cast<char>((length >> (8 * i)) & 0xff));
  out << body;
  return path;
}
fs::path headerFile(const fs::path& path, const std::string& json) { return rawFile(path, json.size(), json); }

std::string malformedText(const std::expected<ModBase, ModBaseReadError>& base) {
  if (base) return "a base: " + base->description();
  const auto* error = std::get_if<ModBaseError>(&base.error());
  if (!error) return "another error: " + description(base.error());
  EXPECT_EQ(error->kind, ModBaseError::Kind::malformed);
  return error->text;
}

const std::string digest(64, 'a');
const std::string upperDigest = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

TEST(ModBaseTest, ReadsTheDeclaredBase) {
  platform::testing::TempFolder folder("mod-base");
  const auto adapter = [&](const std::string& name, const std::unordered_map<std::string, std::string>& metadata) {
    const fs::path file = folder.path() / name;
    mx::save_safetensors(file.string(), {{"layers.0.mlp.up_proj.A", mx::zeros({2, 4})}}, metadata);
    return file;
  };
  const auto declared = ModBase::of(adapter("declared.safetensors", {{"tamsel_base_pack", "mlx-q4"},
                                                                      {"tamsel_base_weights_sha256", upperDigest}}));
  ASSERT_TRUE(declared.has_value()) << description(declared.error());
  EXPECT_EQ(*declared, ModBase::make("mlx-q4", upperDigest, ModBase::Source::declared));
  EXPECT_EQ(declared->weightsSHA256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  EXPECT_EQ(declared->description(), "mlx-q4@abcdef012345 (declared)");

  EXPECT_EQ(ModBase::of(adapter("none.safetensors", {{"other", "x"}})), ModBase::vesk());
  EXPECT_EQ(ModBase::vesk().pack, "mlx-q8-enc8");
  EXPECT_TRUE(ModBase::isSHA256(*ModBase::vesk().weightsSHA256));
  EXPECT_EQ(ModBase::vesk().description(), "mlx-q8-enc8@" + ModBase::vesk().weightsSHA256->substr(0, 12) + " (assumedVesk)");

  struct Refused {
    std::unordered_map<std::string, std::string> metadata;
    std::string text;  // after the path
  };
  const std::vector<Refused> refused = {
      {{{"tamsel_base_pack", "mlx-q4"}}, ": declares one of tamsel_base_pack / tamsel_base_weights_sha256 without the other"},
      {{{"tamsel_base_weights_sha256", digest}},
       ": declares one of tamsel_base_pack / tamsel_base_weights_sha256 without the other"},
      {{{"tamsel_base_pack", "p"}, {"tamsel_base_weights_sha256", digest.substr(1)}},
       ": tamsel_base_weights_sha256 " + digest.substr(1) + " is not a SHA-256"},
      {{{"tamsel_base_pack", "p"}, {"tamsel_base_weights_sha256", digest + "a"}},
       ": tamsel_base_weights_sha256 " + digest + "a is not a SHA-256"},
      {{{"tamsel_base_pack", "p"}, {"tamsel_base_weights_sha256", digest.substr(1) + "g"}},
       ": tamsel_base_weights_sha256 " + digest.substr(1) + "g is not a SHA-256"},
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    const fs::path file = adapter("refused" + std::to_string(i) + ".safetensors", refused[i].metadata);
    EXPECT_EQ(malformedText(ModBase::of(file)), file.string() + refused[i].text) << i;
  }
}

TEST(ModBaseTest, FoldersAndHeaders) {
  platform::testing::TempFolder folder("mod-base");
  // A mod folder without "adapter.safetensors" is made for the Vesk pack; with one, it reads that file.
  const fs::path mod = folder.path() / "fr-en";
  fs::create_directories(mod);
  EXPECT_EQ(ModBase::of(mod), ModBase::vesk());
  headerFile(mod / "adapter.safetensors",
             R"({"__metadata__":{"tamsel_base_pack":"mlx-q4","tamsel_base_weights_sha256":")" + digest + R"("}})");
  EXPECT_EQ(ModBase::of(mod), ModBase::make("mlx-q4", digest, ModBase::Source::declared));

  // A metadata value that is not a string counts as no metadata.
  EXPECT_EQ(ModBase::of(headerFile(folder.path() / "number.safetensors",
                                   R"({"__metadata__":{"tamsel_base_pack":"mlx-q4","n":1}})")),
            ModBase::vesk());

  const fs::path five = folder.path() / "five.safetensors";
  std::ofstream(five, std::ios::binary) << "12345";
  EXPECT_EQ(malformedText(ModBase::of(five)), five.string() + ": shorter than a safetensors header");
  const std::vector<fs::path> notHeaders = {
      rawFile(folder.path() / "zero.safetensors", 0, "{}"),
      rawFile(folder.path() / "huge.safetensors", ModBase::headerLengthLimit, "{}"),
      rawFile(folder.path() / "short.safetensors", 100, "{}"),
      headerFile(folder.path() / "array.safetensors", "[1, 2]"),
  };
  for (const fs::path& file : notHeaders)
    EXPECT_EQ(malformedText(ModBase::of(file)), file.string() + ": not a safetensors header");

  // The JSON parser's and the file system's errors reach the caller as they are.
  auto syntax = ModBase::of(headerFile(folder.path() / "syntax.safetensors", "{\"a\":"));
  ASSERT_FALSE(syntax.has_value());
  EXPECT_TRUE(std::holds_alternative<platform::JSONReadError>(syntax.error()));
  auto missing = ModBase::of(folder.path() / "missing.safetensors");
  ASSERT_FALSE(missing.has_value());
  ASSERT_TRUE(std::holds_alternative<platform::FileError>(missing.error()));
  EXPECT_EQ(std::get<platform::FileError>(missing.error()).code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tamsel::engine
