// The translation adapter store against the loopback HTTPS model host: the lab gate, routing, the
// marker, damaged and wrong-sized files, the memory cache, malformed files and refused ids.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/captions/translation_adapter_store.h"
#include "engine/packs/registry/testing/model_host.h"
#include "mx/mx.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;
using MLXPackStore::testing::readAll;
using MLXPackStore::testing::run;
using MLXPackStore::testing::sha256Text;
using MLXPackStore::testing::writeAll;

class AdapterStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A small adapter of the own form (one factor pair of layer 0), as bytes.
    const fs::path made = folder.path() / "made.safetensors";
    mx::save_safetensors(made.string(), {{"layers.0.self_attn.q_proj.A", mx::ones({2, 8}, mx::float32)},
                                         {"layers.0.self_attn.q_proj.B", mx::ones({8, 2}, mx::float32)}});
    adapterBytes = readAll(made);
  }
  void TearDown() override { MLXPackStore::setIncludeLabChannel(false); }

  // An entry published on the host with these bytes (the catalogue's size and digest are `bytes`'s
  // unless given).
  TranslationAdapterEntry publish(const std::string& id, const std::string& source, const std::string& bytes,
                                  std::optional<int64_t> size = std::nullopt, std::optional<std::string> digest = {}) {
    const std::string path = TranslationAdapterCatalog::path(id);
    host.put(path, bytes);
    return {id,
            {source},
            {"English"},
            size.value_or(std::ssize(bytes)),
            digest.value_or(sha256Text(bytes)),
            host.url(path),
            "trial"};
  }
  std::unique_ptr<TranslationAdapterStore> store(std::vector<TranslationAdapterEntry> catalog) {
    return std::make_unique<TranslationAdapterStore>(root, std::move(catalog), &host.network(),
                                                     [this](const std::string& line) { lines.push_back(line); });
  }
  bool logged(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const auto& line) { return line.find(text) != std::string::npos; });
  }

  platform::testing::TempFolder folder{"adapter-store"};
  MLXPackStore::testing::TestModelHost host{folder.path() / "host"};
  fs::path root = folder.path() / "Tamsel" / "translation-adapters";
  std::string adapterBytes;
  std::vector<std::string> lines;
};

TEST_F(AdapterStoreTest, WithTheLabChannelOffNothingIsOfferedAndTheDiskIsUntouched) {
  auto s = store({publish("fr-en", "French", adapterBytes)});
  EXPECT_TRUE(run(s->adapters(std::nullopt, {CaptionLanguage::english()})).empty());
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(host.requests().empty());
}

TEST_F(AdapterStoreTest, RoutesEveryEntryForTheTargetAndServesTheSecondRequestFromMemory) {
  MLXPackStore::setIncludeLabChannel(true);
  auto s = store({publish("fr-en", "French", adapterBytes), publish("pl-en", "Polish", adapterBytes)});
  const auto both = run(s->adapters(std::nullopt, {CaptionLanguage::english(), {"German"}}));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].entry.id, "fr-en");
  EXPECT_EQ(both[1].entry.id, "pl-en");
  EXPECT_EQ(both[0].adapter->name(), "fr-en");
  EXPECT_EQ(readAll(root / "fr-en" / ".verified"), sha256Text(adapterBytes));
  EXPECT_TRUE(logged("fr-en loaded (0 MB)"));
  EXPECT_EQ(host.requests().size(), 2u);

  fs::remove_all(root);  // from memory now: the disk is not looked at
  const auto french = run(s->adapters(CaptionLanguage{"French"}, {CaptionLanguage::english()}));
  ASSERT_EQ(french.size(), 1u);
  EXPECT_EQ(french[0].adapter, both[0].adapter);  // the same loaded object
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(host.requests().size(), 2u);
}

TEST_F(AdapterStoreTest, AnUpperCaseMarkerIsHashedAgainAndRewritten) {
  const auto entry = publish("fr-en", "French", adapterBytes);
  writeAll(root / "fr-en" / "adapter.safetensors", adapterBytes);
  std::string upper = entry.sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  writeAll(root / "fr-en" / ".verified", upper);
  auto s = store({entry});
  auto file = run(s->ensure(entry));
  ASSERT_TRUE(file) << description(file.error());
  EXPECT_EQ(readAll(root / "fr-en" / ".verified"), entry.sha256);
  EXPECT_TRUE(host.requests().empty());
}

TEST_F(AdapterStoreTest, ADamagedFileIsDownloadedAgain) {
  const auto entry = publish("fr-en", "French", adapterBytes);
  std::string damaged = adapterBytes;
  damaged.back() ^= 1;
  writeAll(root / "fr-en" / "adapter.safetensors", damaged);
  writeAll(root / "fr-en" / ".verified", "");
  auto s = store({entry});
  ASSERT_TRUE(run(s->ensure(entry)));
  EXPECT_TRUE(
      logged("TRANSLATION-ADAPTERS: fr-en: SHA-256 mismatch at " + (root / "fr-en" / "adapter.safetensors").string()));
  EXPECT_EQ(readAll(root / "fr-en" / "adapter.safetensors"), adapterBytes);
  EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(AdapterStoreTest, AWrongSizedDownloadIsReportedAndKeptThenFetchedAgain) {
  const auto entry = publish("fr-en", "French", adapterBytes, std::ssize(adapterBytes) + 10);
  auto s = store({entry});
  auto first = run(s->ensure(entry));
  ASSERT_FALSE(first);
  EXPECT_EQ(description(first.error()), "translation adapter fr-en: downloaded " + std::to_string(adapterBytes.size()) +
                                            " bytes, expected " + std::to_string(adapterBytes.size() + 10));
  EXPECT_TRUE(fs::exists(root / "fr-en" / "adapter.safetensors"));
  EXPECT_FALSE(run(s->ensure(entry)));
  EXPECT_EQ(host.requests().size(), 2u);  // no hashing of the wrong size, a fresh download
  EXPECT_FALSE(fs::exists(root / "fr-en" / ".verified"));

  // A published file whose digest is not the catalogue's is removed after the download.
  const auto other = publish("pl-en", "Polish", adapterBytes, std::nullopt, std::string(64, 'a'));
  auto mismatch = run(s->ensure(other));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(description(mismatch.error()), "translation adapter pl-en: SHA-256 mismatch after download");
  EXPECT_FALSE(fs::exists(root / "pl-en" / "adapter.safetensors"));
}

TEST_F(AdapterStoreTest, AMalformedFileIsLoggedAndSkipped) {
  MLXPackStore::setIncludeLabChannel(true);
  auto s = store({publish("fr-en", "French", "not an adapter at all"), publish("pl-en", "Polish", adapterBytes)});
  const auto routed = run(s->adapters(std::nullopt, {CaptionLanguage::english()}));
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].entry.id, "pl-en");
  EXPECT_TRUE(logged("TRANSLATION-ADAPTERS: fr-en unavailable: "));
}

TEST_F(AdapterStoreTest, OnlyPlainIdsRealDigestsAndTheRegistrysHostAreTrusted) {
  auto s = store({});
  for (std::string id : {"", ".", "..", "../escape", "a/b"}) {
    auto entry = publish("fr-en", "French", adapterBytes);
    entry.id = id;
    auto refused = run(s->ensure(entry));
    ASSERT_FALSE(refused) << id;
    EXPECT_TRUE(description(refused.error()).starts_with("translation adapter " + id + " is not published yet")) << id;
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(root.parent_path() / "escape"));
  EXPECT_TRUE(host.requests().empty());

  // An entry without a real digest never takes the marker's word, even an empty marker for an empty digest.
  auto undigested = publish("fr-en", "French", adapterBytes, std::nullopt, "");
  undigested.url.reset();
  writeAll(root / "fr-en" / "adapter.safetensors", adapterBytes);
  writeAll(root / "fr-en" / ".verified", "");
  auto unverified = run(s->ensure(undigested));
  ASSERT_FALSE(unverified);
  EXPECT_EQ(description(unverified.error()),
            "translation adapter fr-en is not published yet and no verified copy is at " +
                (root / "fr-en" / "adapter.safetensors").string());
  EXPECT_FALSE(fs::exists(root / "fr-en" / ".verified"));  // removed before a download would start
  // The built-in entries are unpublished.
  for (const auto& builtIn : TranslationAdapterCatalog::entries()) {
    EXPECT_FALSE(builtIn.url);
    EXPECT_FALSE(run(s->ensure(builtIn)));
  }

  auto elsewhere = publish("el-en", "Greek", adapterBytes);
  elsewhere.url = host.url(TranslationAdapterCatalog::path("el-en"), "localhost");
  auto pinned = run(s->ensure(elsewhere));
  ASSERT_FALSE(pinned);
  EXPECT_EQ(description(pinned.error()), "adapter.safetensors: " + *elsewhere.url + " is not https on 127.0.0.1");
}

TEST(TranslationAdapterCatalog, OffersTheBuiltInEntriesOnlyOnTheLabChannel) {
  MLXPackStore::setIncludeLabChannel(false);
  EXPECT_TRUE(TranslationAdapterCatalog::entries(std::nullopt, CaptionLanguage::english()).empty());
  MLXPackStore::setIncludeLabChannel(true);
  const auto all = TranslationAdapterCatalog::entries(std::nullopt, CaptionLanguage::english());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "fr-en-133-step1600");
  EXPECT_EQ(all[1].id, "pl-en-112-step20");
  EXPECT_EQ(all[1].sizeBytes, 69768712);
  EXPECT_EQ(TranslationAdapterCatalog::entries(CaptionLanguage{"French"}, CaptionLanguage::english()).size(), 1u);
  EXPECT_TRUE(TranslationAdapterCatalog::entries(CaptionLanguage{"French"}, {"German"}).empty());
  MLXPackStore::setIncludeLabChannel(false);
}

}  // namespace
}  // namespace tamsel::engine
