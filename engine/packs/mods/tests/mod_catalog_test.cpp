#include "engine/packs/mods/mod_catalog.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/packs/loading/testing/tiny_pack.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

const std::string kBaseWeightsDigest = "4d3f6a0c9b8e2f71a5c6d4e3b2a1908f7e6d5c4b3a29180f7e6d5c4b3a291807";
const std::string kOther = std::string(64, 'b');

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An adapter header declaring `metadata` (no tensors: ModBase reads only the header).
void writeAdapter(const fs::path& path, const nlohmann::json& metadata) {
  const std::string json = nlohmann::json{{"__metadata__", metadata}}.dump();
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((json.size() >> (8 * i)) & 0xff);
  writeText(path, bytes + json);
}
nlohmann::json declaring(const std::string& pack, const std::string& digest) {
  return {{"tamsel_base_pack", pack}, {"tamsel_base_weights_sha256", digest}};
}

std::string sha256sum(const fs::path& file) {
  std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  char out[65] = {};
  const bool read = pipe != nullptr && std::fread(out, 1, 64, pipe) == 64;
  if (pipe != nullptr) ::pclose(pipe);
  return read ? std::string(out, 64) : "";
}

TEST(PackIdentityReadTest, FromTheVerifiedListTheLayoutOrTheHashedWeights) {
  platform::testing::TempFolder folder("pack-identity");
  const fs::path plain = folder.path() / "plain";
  packs::testing::writeTinyPack(plain, {});
  const std::string hashed = sha256sum(plain / "model.safetensors");
  ASSERT_EQ(hashed.size(), 64u);

  // Nothing recorded: a digest only when hashing is allowed.
  EXPECT_EQ(PackIdentity::read(plain, "tiny", false), PackIdentity::make("tiny", std::nullopt));
  EXPECT_EQ(PackIdentity::read(plain, "tiny", true), PackIdentity::make("tiny", hashed));
  EXPECT_EQ(PackIdentity::hashedWeights(plain), hashed);

  // The verified list's first two-piece line for the weights, as written (read lowers it).
  writeText(plain / ".verified", "\n  vocab.json   " + kOther + "\nmodel.safetensors x y\n model.safetensors  " +
                                     "4D3F6A0C9B8E" + kBaseWeightsDigest.substr(12) + " \nmodel.safetensors " + kOther +
                                     "\n");
  EXPECT_EQ(PackIdentity::recordedWeightsSHA256(plain), "4D3F6A0C9B8E" + kBaseWeightsDigest.substr(12));
  EXPECT_EQ(PackIdentity::read(plain, std::nullopt, true), PackIdentity::make(std::nullopt, kBaseWeightsDigest));

  // A chunked pack's layout names the weights' digest; the verified list, when it has a line, wins.
  const fs::path chunked = folder.path() / "chunked";
  packs::testing::writeTinyPack(chunked, {.seed = 9});
  const auto layout = packs::testing::chunkFile(chunked, "model.safetensors", 16384);
  EXPECT_EQ(PackIdentity::read(chunked, "tiny-chunked", false), PackIdentity::make("tiny-chunked", layout.files[0].sha256));
  writeText(chunked / ".verified", "vocab.json " + kOther + "\n");
  EXPECT_EQ(PackIdentity::recordedWeightsSHA256(chunked), layout.files[0].sha256);

  // Unreadable or damaged files give no digest and no error.
  writeText(chunked / "layout.json", "{");
  EXPECT_EQ(PackIdentity::read(chunked, "tiny-chunked", true), PackIdentity::make("tiny-chunked", std::nullopt));
  EXPECT_EQ(PackIdentity::read(folder.path() / "missing", std::nullopt, true), PackIdentity::make(std::nullopt, std::nullopt));
  EXPECT_EQ(PackIdentity::make(std::nullopt, std::nullopt).description(), "a pack folder@unknown weights");
}

TEST(ModCompatibilityTest, AdmitsWhatFitsAndNamesWhatItRefuses) {
  platform::testing::TempFolder folder("mod-admit");
  const fs::path mod = folder.path() / "fr-en";
  writeAdapter(mod / "adapter.safetensors", declaring("mlx-q4", kBaseWeightsDigest));
  const auto loaded = PackIdentity::make("mlx-q4", kBaseWeightsDigest);

  auto admitted = ModCompatibility::admit(mod, loaded);
  ASSERT_TRUE(admitted) << description(admitted.error());
  EXPECT_EQ(admitted->base, ModBase::make("mlx-q4", kBaseWeightsDigest, ModBase::Source::declared));
  EXPECT_EQ(admitted->note, std::nullopt);
  auto byHash =
      ModCompatibility::admit(mod / "adapter.safetensors", PackIdentity::make(std::nullopt, kBaseWeightsDigest));
  ASSERT_TRUE(byHash);
  EXPECT_EQ(byHash->note, "a pack folder matched by its weights hash");

  const auto refusal = [](const auto& result) {
    if (result) return std::string("admitted");
    const auto* error = std::get_if<ModBaseError>(&result.error());
    return error ? std::string(error->kind == ModBaseError::Kind::refused ? "refused: " : "malformed: ") + error->text
                 : description(result.error());
  };
  EXPECT_EQ(
      refusal(ModCompatibility::admit(mod / "adapter.safetensors", PackIdentity::make("mlx-q8", kBaseWeightsDigest))),
      "refused: mod fr-en refused on mlx-q8@4d3f6a0c9b8e: made for mlx-q4, mlx-q8 is loaded");
  EXPECT_EQ(refusal(ModCompatibility::admit(mod, PackIdentity::make("mlx-q4", std::nullopt))),
            "refused: mod fr-en refused on mlx-q4@unknown weights: made for mlx-q4; the loaded pack's weights hash is unknown");
  // A mod folder without an adapter file is the Vesk pack's.
  fs::create_directories(folder.path() / "plain-mod");
  EXPECT_EQ(refusal(ModCompatibility::admit(folder.path() / "plain-mod", loaded)),
            "refused: mod plain-mod refused on mlx-q4@4d3f6a0c9b8e: made for mlx-q8-enc8 (no declared base: Vesk), mlx-q4 is loaded");
  // A malformed adapter's error passes unchanged.
  const fs::path half = folder.path() / "half.safetensors";
  writeAdapter(half, {{"tamsel_base_pack", "mlx-q4"}});
  EXPECT_EQ(refusal(ModCompatibility::admit(half, loaded)),
            "malformed: " + half.string() + ": declares one of tamsel_base_pack / tamsel_base_weights_sha256 without the other");

  EXPECT_EQ(ModCompatibility::name("/mods/fr-en/adapter.safetensors"), "fr-en");
  EXPECT_EQ(ModCompatibility::name("/mods/fr-en"), "fr-en");
  EXPECT_EQ(ModCompatibility::name("/mods/fr-en/"), "fr-en");
  EXPECT_EQ(ModCompatibility::name("/mods/medical.safetensors"), "medical.safetensors");
}

MLXPackStore::Pack registryPack(std::string id, std::string runtime, std::optional<std::string> base = std::nullopt,
                                std::optional<std::string> digest = std::nullopt) {
  MLXPackStore::Pack pack;
  pack.id = std::move(id);
  pack.name = pack.id + " name";
  pack.manifestURL = "https://models.tamsel.invalid/" + pack.id + ".json";
  pack.runtime = std::move(runtime);
  pack.base = std::move(base);
  pack.baseWeightsSHA256 = std::move(digest);
  return pack;
}

class ModCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeAdapter(root / "b-mod" / "adapter.safetensors", declaring("mlx-q4", kBaseWeightsDigest));
    writeAdapter(root / "a-file.safetensors", declaring("mlx-q8", kOther));
    fs::create_directories(root / "c-vesk");  // no adapter file: made for the Vesk pack
    writeAdapter(root / "broken" / "adapter.safetensors", {{"tamsel_base_pack", "mlx-q4"}});  // fails: no entry
    writeAdapter(root / ".hidden" / "adapter.safetensors", declaring("mlx-q4", kBaseWeightsDigest));
    writeAdapter(root / "active" / "adapter.safetensors", declaring("mlx-q4", kBaseWeightsDigest));
    writeAdapter(root / "older" / "z-old" / "adapter.safetensors", declaring("mlx-q4", kBaseWeightsDigest));
    writeAdapter(root / "older" / "radio" / "adapter.safetensors", declaring("mlx-q8", kOther));
    writeAdapter(root / "older" / ".cache" / "adapter.safetensors", declaring("mlx-q4", kBaseWeightsDigest));
  }

  ModCatalog::Entry localEntry(std::string name, std::string title, ModBase base, bool older = false) {
    const fs::path url = (older ? root / "older" : root) / name;
    return {older ? "older/" + name : name, std::move(title), std::move(base), ModCatalog::Entry::Local{url, older},
            std::nullopt};
  }

  platform::testing::TempFolder folder{"mod-catalog"};
  fs::path root = folder.path() / "mods";
};

TEST_F(ModCatalogTest, LocalListsBothFoldersSortedWithoutHiddenActiveOlderOrUnreadableNames) {
  const auto q4 = ModBase::make("mlx-q4", kBaseWeightsDigest, ModBase::Source::declared);
  const auto q8 = ModBase::make("mlx-q8", kOther, ModBase::Source::declared);
  const std::vector<ModCatalog::Entry> expected{
      localEntry("a-file.safetensors", "a-file.safetensors", q8),
      localEntry("b-mod", "B Mod (registry)", q4),
      localEntry("c-vesk", "c-vesk", ModBase::vesk()),
      localEntry("radio", "Radio", q8, true),
      localEntry("z-old", "z-old", q4, true),
  };
  EXPECT_EQ(ModCatalog::local(root, {{"b-mod", "B Mod (registry)"}, {"radio", "Radio"}}), expected);
  EXPECT_TRUE(ModCatalog::local(folder.path() / "none", {}).empty());
}

TEST_F(ModCatalogTest, RegistryEntriesAndTheListingForALoadedPack) {
  auto titled = registryPack("b-mod", "mlx-adapter", "mlx-q4", kBaseWeightsDigest);
  titled.displayName = "B Mod";
  titled.sizeMB = 42;
  const std::vector<MLXPackStore::Pack> packs{
      registryPack("mlx-q4", "mlx"),
      titled,                                                                     // on disk already
      registryPack("radio", "mlx-adapter", "mlx-q8", kOther),                     // on disk, in "older"
      registryPack("fresh", "mlx-adapter", "mlx-q4", std::nullopt),               // by pack id only
      registryPack("foreign", "mlx-adapter", "mlx-q8", "NOT-A-DIGEST"),           // kept without digest
      registryPack("orphan", "mlx-adapter", "mlx-q2"),                            // no speech pack, no digest: Vesk
      registryPack("stray", "mlx-adapter"),                                       // no base: Vesk
      registryPack("aligner", "mlx-aligner"),
  };
  const auto registry = ModCatalog::registry(packs);
  using Registry = ModCatalog::Entry::Registry;
  const auto fromRegistry = [](std::string pack, std::optional<std::string> digest) {
    return ModBase::make(std::move(pack), std::move(digest), ModBase::Source::registry);
  };
  const std::vector<ModCatalog::Entry> expectedRegistry{
      {"registry:b-mod", "B Mod", fromRegistry("mlx-q4", kBaseWeightsDigest), Registry{"b-mod"}, 42},
      {"registry:radio", "radio name", fromRegistry("mlx-q8", kOther), Registry{"radio"}, std::nullopt},
      {"registry:fresh", "fresh name", fromRegistry("mlx-q4", std::nullopt), Registry{"fresh"}, std::nullopt},
      {"registry:foreign", "foreign name", fromRegistry("mlx-q8", std::nullopt), Registry{"foreign"}, std::nullopt},
      {"registry:orphan", "orphan name", ModBase::vesk(), Registry{"orphan"}, std::nullopt},
      {"registry:stray", "stray name", ModBase::vesk(), Registry{"stray"}, std::nullopt},
  };
  ASSERT_EQ(registry, expectedRegistry);
  EXPECT_EQ(ModCompatibility::check(registry[3].base, PackIdentity::make("mlx-q8", kOther)),
            (ModCompatibility::Verdict{true, "matched by pack id only (the registry entry declares no weights hash)", ""}));

  const auto local = ModCatalog::local(root, {});
  ASSERT_EQ(local.size(), 5u);  // a-file, b-mod, c-vesk, older/radio, older/z-old
  const auto listing = ModCatalog::listing(local, registry, PackIdentity::make("mlx-q4", kBaseWeightsDigest));
  EXPECT_EQ(listing.mods, (std::vector{local[1]}));
  EXPECT_EQ(listing.older, (std::vector{local[4]}));
  EXPECT_EQ(listing.downloads, (std::vector{registry[2]}));
  EXPECT_EQ(listing.otherPacks, (std::vector{local[0], local[2], local[3], registry[3], registry[4], registry[5]}));

  // Without a digest nothing fits: every local entry, then the registry entries not on disk.
  const auto unknown = ModCatalog::listing(local, registry, PackIdentity::make("mlx-q4", std::nullopt));
  EXPECT_EQ(unknown, (ModCatalog::Listing{{}, {}, {}, {local[0], local[1], local[2], local[3], local[4], registry[2], registry[3],
                                               registry[4], registry[5]}}));
}

}  // namespace
}  // namespace tamsel::engine
