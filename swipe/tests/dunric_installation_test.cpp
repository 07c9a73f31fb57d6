// The classifier installation over containers made at test time, their digests from sha256sum: a
// valid one verifies and hands back the bytes it hashed; each damage gives its failure.
#include "swipe/dunric_installation.h"

#include <functional>

#include <gtest/gtest.h>

#include "swipe/tests/installation_fixture.h"

namespace tamsel::swipe {
namespace {

namespace fs = std::filesystem;
using Failure = DunricInstallation::Failure;
using Artifact = DunricInstallation::Artifact;
using testing::Container;
using testing::kVocabulary;
using testing::sha256sum;
using testing::writeFile;

bool fails(const auto& result, Failure failure) {
  return !result && std::holds_alternative<Failure>(result.error()) && std::get<Failure>(result.error()) == failure;
}

TEST(DunricInstallationTest, AValidContainerVerifiesAndHandsBackTheHashedBytes) {
  Container c;
  c.writePointer();
  const auto installation = DunricInstallation::open(c.root());
  ASSERT_TRUE(installation);
  EXPECT_EQ(installation->pointer().id, "m1");
  EXPECT_EQ(installation->key(), sha256sum(c.root() / "Library/keyboard-swipe-model.json"));
  EXPECT_EQ(installation->modelURL(), fs::canonical(c.root()) / Container::kModel);
  const auto verified = installation->verify();
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->vocabulary.words(), (std::vector<std::string>{"the", "le"}));
  ASSERT_EQ(verified->modelFiles.size(), 2u);
  const auto& weights = verified->modelFiles.at(std::string(Container::kModel) + "/weights.safetensors");
  EXPECT_EQ(std::string(weights.begin(), weights.end()), std::string(40, 'w'));

  // Swapped after verification: what was verified is what the caller holds.
  writeFile(c.dir() / "vocab.json", R"({"words":["xx","yy"],"logp_en":[-1,null],"logp_fr":[null,-1]})");
  EXPECT_EQ(verified->vocabulary.words(), (std::vector<std::string>{"the", "le"}));
  EXPECT_TRUE(fails(installation->verify(), Failure::checksumMismatch));

  // The root itself may be a link; whitespace in the pointer changes the key only.
  platform::testing::TempFolder links("dunric-link");
  fs::create_directory_symlink(c.root(), links.path() / "root");
  writeFile(c.dir() / "vocab.json", kVocabulary);
  EXPECT_TRUE(DunricInstallation::open(links.path() / "root"));
  const std::string before = installation->key();
  c.writePointer();
  std::ofstream(c.root() / "Library/keyboard-swipe-model.json", std::ios::app) << "\n";
  const auto spaced = DunricInstallation::open(c.root());
  ASSERT_TRUE(spaced);
  EXPECT_NE(spaced->key(), before);
  EXPECT_EQ(spaced->pointer(), installation->pointer());
}

TEST(DunricInstallationTest, DamagedContainersGiveTheirFailures) {
  struct Case {
    const char* name;
    std::function<void(Container&)> damage;
    Failure failure;
    bool atVerify;
  };
  const std::vector<Case> cases = {
      {"hidden extra file", [](Container& c) { writeFile(c.dir() / "model.mlmodelc/sub/.extra", "x"); },
       Failure::invalidMetadata, true},
      {"link inside the model",
       [](Container& c) { fs::create_symlink(c.dir() / "vocab.json", c.dir() / "model.mlmodelc/link"); },
       Failure::unsafePath, true},
      {"altered bytes",
       [](Container& c) { writeFile(c.dir() / "model.mlmodelc/model.json", R"({"architecture":"grx"})"); },
       Failure::checksumMismatch, true},
      {"symlinked Library",
       [](Container& c) {
         fs::rename(c.root() / "Library", c.root() / "Real");
         fs::create_directory_symlink(c.root() / "Real", c.root() / "Library");
       },
       Failure::unsafePath, false},
      {"size off by one", [](Container& c) { c.files[1].size += 1; }, Failure::missingFile, false},
      {"a listed folder",
       [](Container& c) {
         fs::create_directory(c.dir() / "model.mlmodelc/folder");
         c.files.push_back({std::string(Container::kModel) + "/folder", c.files[0].sha256, 1});
       },
       Failure::missingFile, false},
      {"upper-case hex",
       [](Container& c) {
         for (char& ch : c.files[0].sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       },
       Failure::invalidMetadata, false},
      {"513 files",
       [](Container& c) {
         for (int i = 0; i < 511; ++i)
           c.files.push_back({std::string(Container::kModel) + "/f" + std::to_string(i), c.files[0].sha256, 1});
       },
       Failure::invalidMetadata, false},
      {"a .. segment",
       [](Container& c) {
         c.model = std::string(Container::kPrefix) + "../m2.mlmodelc";
         for (Artifact& a : c.files) a.path = c.model + a.path.substr(a.path.rfind('/'));
       },
       Failure::unsafePath, false},
      {"an empty segment", [](Container& c) { c.files[0].path = std::string(Container::kModel) + "//model.json"; },
       Failure::unsafePath, false},
      {"vocabulary inside the model", [](Container& c) { c.vocab.path = c.files[0].path; }, Failure::invalidMetadata,
       false},
      {"model without its suffix", [](Container& c) { c.model = std::string(Container::kPrefix) + "model"; },
       Failure::invalidMetadata, false},
  };
  for (const Case& test : cases) {
    Container c;
    test.damage(c);
    c.writePointer();
    const auto installation = DunricInstallation::open(c.root());
    if (test.atVerify) {
      ASSERT_TRUE(installation) << test.name;
      EXPECT_TRUE(fails(installation->verify(), test.failure)) << test.name;
    } else {
      EXPECT_TRUE(fails(installation, test.failure)) << test.name;
    }
  }
}

TEST(DunricInstallationTest, PointerRulesAndPassedOnErrors) {
  const auto withPointer = [](const std::function<void(nlohmann::json&)>& edit) {
    Container c;
    c.writePointer(edit);
    return DunricInstallation::open(c.root());
  };
  EXPECT_TRUE(fails(withPointer([](auto& j) { j["schema"] = 2; }), Failure::invalidMetadata));
  EXPECT_TRUE(fails(withPointer([](auto& j) { j["checksum"] = std::string(64, '0'); }), Failure::invalidMetadata));
  const auto missingKey = withPointer([](auto& j) { j.erase("files"); });
  ASSERT_FALSE(missingKey);
  EXPECT_TRUE(std::holds_alternative<protocol::DecodeError>(missingKey.error()));
  // A listed file that does not exist: the file system's own error.
  Container c;
  fs::remove(c.dir() / "model.mlmodelc/model.json");
  c.writePointer();
  const auto absent = DunricInstallation::open(c.root());
  ASSERT_FALSE(absent);
  EXPECT_TRUE(std::holds_alternative<platform::FileError>(absent.error()));
  // A pointer above 256 KiB is refused unread.
  Container big;
  big.writePointer([](auto& j) { j["padding"] = std::string(0x40000, ' '); });
  EXPECT_TRUE(fails(DunricInstallation::open(big.root()), Failure::invalidMetadata));
  // The inventory checksum ignores the list's order; the empty list hashes empty input.
  EXPECT_EQ(DunricInstallation::inventoryChecksum({}), DunricInstallation::sha256({}));
  auto files = c.files;
  std::reverse(files.begin(), files.end());
  EXPECT_EQ(DunricInstallation::inventoryChecksum(files), DunricInstallation::inventoryChecksum(c.files));
}

}  // namespace
}  // namespace tamsel::swipe
