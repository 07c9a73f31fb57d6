#include "engine/pack_format/chunked_pack.h"

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/pack_format/testing/failure_text.h"
#include "mx/mx.h"
#include "platform/os/crypto.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using ChunkedPack::Layout;

using packs::testing::failureOf;

std::string hashOf(const std::string& bytes) {
  return platform::hexText(platform::sha256({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
}

std::set<std::string> entries(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

ino_t inode(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A packs root with one install folder "pack" and the store ".chunks" beside it.
class ChunkedPackTest : public ::testing::Test {
 protected:
  ChunkedPackTest() {
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(store);
  }
  // A chunk in the store; its record.
  Layout::Chunk chunk(const std::string& bytes, int64_t offset) {
    const auto name = hashOf(bytes);
    std::ofstream(store / name, std::ios::binary) << bytes;
    return {offset, int64_t(bytes.size()), name};
  }
  void writeLayout(const Layout& layout) { std::ofstream(dir / "layout.json") << layout.encode(); }
  Layout layoutOf(std::vector<Layout::File> files, std::string format = "tamsel-pack/2") {
    return Layout{std::move(format), {"fastcdc", 1, 2, 3, 4, 5}, std::move(files)};
  }

  platform::testing::TempFolder root{"chunked-pack"};
  std::filesystem::path dir = root.path() / "pack";
  std::filesystem::path store = root.path() / ".chunks";
};

TEST_F(ChunkedPackTest, FolderWithoutLayout) {
  const auto layout = ChunkedPack::layout(dir);
  ASSERT_TRUE(layout);
  EXPECT_FALSE(*layout);
  EXPECT_FALSE(ChunkedPack::has("vocab.json", dir));
  EXPECT_FALSE(ChunkedPack::hasWeights(dir));
  EXPECT_EQ(failureOf(ChunkedPack::loadAligned("model.safetensors", dir)),
            "open " + (dir / "model.safetensors").string() + ": No such file or directory");
  EXPECT_EQ(ChunkedPack::store(dir), store);
  EXPECT_EQ(ChunkedPack::store(dir.string() + "/"), store);
}

TEST_F(ChunkedPackTest, ReadsBothFormatTagsAndRefusesOthers) {
  const auto c = chunk("abc", 0);
  const Layout::File file{"vocab.json", 3, hashOf("abc"), {c}};
  for (const char* tag : {"tamsel-pack/2", "tamsel-chunks/1"}) {
    writeLayout(layoutOf({file}, tag));
    const auto layout = ChunkedPack::layout(dir);
    ASSERT_TRUE(layout) << failureOf(layout);
    ASSERT_TRUE(*layout);
    EXPECT_EQ(**layout, layoutOf({file}, tag));
    EXPECT_TRUE(ChunkedPack::has("vocab.json", dir));
  }
  writeLayout(layoutOf({file}, "tamsel-pack/3"));
  EXPECT_EQ(failureOf(ChunkedPack::layout(dir)),
            (dir / "layout.json").string() + ": format tamsel-pack/3, expected tamsel-pack/2");
  // Strict decoding: a negative size is fine (a signed field), a fractional one is not.
  std::ofstream(dir / "layout.json") << R"({"format":"tamsel-pack/2","chunker":{"name":"x","min":1,"avg":2,"max":3,"level":1,"align":1},"files":[{"path":"a","size":1.5,"sha256":"","chunks":[]}]})";
  EXPECT_NE(failureOf(ChunkedPack::layout(dir)).find("size is not a 64-bit integer"), std::string::npos);
}

TEST_F(ChunkedPackTest, RefusesNamesThatWouldLeaveTheStoreOrTheFolder) {
  const auto good = chunk("abc", 0);
  const std::string layoutPath = (dir / "layout.json").string();
  struct Case {
    std::string path, chunkName, message;
  } cases[] = {
      {"vocab.json", "../x", layoutPath + ": chunk name ../x is not a SHA-256"},
      {"vocab.json", std::string(64, 'A'), layoutPath + ": chunk name " + std::string(64, 'A') + " is not a SHA-256"},
      {"vocab.json", good.sha256 + "0", layoutPath + ": chunk name " + good.sha256 + "0 is not a SHA-256"},
      {"../escape", good.sha256, layoutPath + ": ../escape escapes the pack directory"},
      {"/abs", good.sha256, layoutPath + ": /abs escapes the pack directory"},
      {"a//b", good.sha256, layoutPath + ": a//b escapes the pack directory"},
      {"a/./b", good.sha256, layoutPath + ": a/./b escapes the pack directory"},
      {"", good.sha256, layoutPath + ":  escapes the pack directory"},
  };
  for (const auto& c : cases) {
    const Layout layout = layoutOf({{c.path, 3, hashOf("abc"), {{0, 3, c.chunkName}}}});
    writeLayout(layout);
    EXPECT_EQ(failureOf(ChunkedPack::layout(dir)), c.message) << c.path << " " << c.chunkName;
    if (!c.path.empty()) {  // "" names the folder itself
      EXPECT_FALSE(ChunkedPack::has(c.path, dir));
    }
    EXPECT_FALSE(ChunkedPack::holds(c.path, hashOf("abc"), 3, dir));
    // Operations handed such a layout check it again.
    EXPECT_FALSE(ChunkedPack::pieces(layout.files[0], store) && c.chunkName != good.sha256);
    EXPECT_FALSE(ChunkedPack::linkFiles(layout, dir));
  }
  EXPECT_FALSE(ChunkedPack::chunkURL("../x", store));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "escape"));
}

TEST_F(ChunkedPackTest, PlainFileWinsOverTheLayout) {
  std::ofstream(dir / "model.safetensors") << "not even safetensors";
  writeLayout(layoutOf({{"model.safetensors", 3, "x", {{0, 3, std::string(64, '0')}}}}));
  EXPECT_TRUE(ChunkedPack::hasWeights(dir));
  EXPECT_EQ(failureOf(ChunkedPack::loadAligned("model.safetensors", dir)),
            (dir / "model.safetensors").string() + ": header length 7954894493528125294 of a 20-byte file");
}

TEST_F(ChunkedPackTest, ChunkOfTheWrongSizeMakesTheFileUnavailable) {
  const auto a = chunk(std::string(16384, 'a'), 0);
  auto b = chunk("bb", 16384);
  const Layout::File file{"model.safetensors", 16386, "x", {a, {b.offset, 3, b.sha256}}};
  writeLayout(layoutOf({file}));
  EXPECT_EQ(failureOf(ChunkedPack::pieces(file, store)), "model.safetensors: chunk " + b.sha256 + " missing or not 3 bytes");
  EXPECT_FALSE(ChunkedPack::hasWeights(dir));
  EXPECT_EQ(failureOf(ChunkedPack::mapping("vocab.json", dir, layoutOf({file}))),
            dir.string() + ": no vocab.json in its layout");
}

TEST_F(ChunkedPackTest, HoldsNeedsExactDigestSizeAndVerifiedChunks) {
  const auto c = chunk("abc", 0);
  const auto digest = hashOf("abc");
  writeLayout(layoutOf({{"vocab.json", 3, digest, {c}}, {"empty.txt", 0, hashOf(""), {}}}));
  EXPECT_FALSE(ChunkedPack::holds("vocab.json", digest, 3, dir));  // not verified yet
  std::ofstream(store / ".verified") << std::string(64, '1') << "\n" << c.sha256;
  EXPECT_TRUE(ChunkedPack::holds("vocab.json", digest, 3, dir));
  std::string upper = digest;
  for (auto& ch : upper) ch = char(std::toupper(ch));
  EXPECT_FALSE(ChunkedPack::holds("vocab.json", upper, 3, dir));
  EXPECT_FALSE(ChunkedPack::holds("vocab.json", digest, 4, dir));
  EXPECT_TRUE(ChunkedPack::holds("empty.txt", hashOf(""), 0, dir));
}

TEST_F(ChunkedPackTest, ChunksListsASharedChunkOnce) {
  const auto a = chunk("aaa", 0), b = chunk("bbb", 0);
  const Layout layout = layoutOf({{"x", 6, "", {a, {3, 3, b.sha256}}}, {"y", 6, "", {b, {3, 3, a.sha256}}}});
  const auto chunks = layout.chunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], a);
  EXPECT_EQ(chunks[1], (Layout::Chunk{3, 3, b.sha256}));
}

TEST_F(ChunkedPackTest, LinkFilesPlacesSingleChunkFilesAndIsIdempotent) {
  const auto vocab = chunk("{\"a\":0}", 0), merges = chunk("a b\n", 0);
  const auto first = chunk(std::string(16384, 'x'), 0), second = chunk("y", 16384);
  const Layout layout = layoutOf({{"vocab.json", 7, "", {vocab}},
                                  {"merges.txt", 4, "", {merges}},
                                  {"model.safetensors", 4, "", {merges}},
                                  {"big.bin", 16385, "", {first, second}}});
  std::ofstream(dir / "vocab.json") << "old";
  ASSERT_TRUE(ChunkedPack::linkFiles(layout, dir));
  const auto after = entries(dir);
  EXPECT_EQ(after, (std::set<std::string>{"vocab.json", "merges.txt"}));
  EXPECT_EQ(inode(dir / "vocab.json"), inode(store / vocab.sha256));
  std::ifstream in(dir / "merges.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "a b\n");
  // Again over links that already are the chunks: the folder stays as it was, no temporary name left.
  ASSERT_TRUE(ChunkedPack::linkFiles(layout, dir));
  EXPECT_EQ(entries(dir), after);
  EXPECT_EQ(inode(dir / "vocab.json"), inode(store / vocab.sha256));
}

TEST_F(ChunkedPackTest, LinkFilesReportsAChunkItCannotCopy) {
  const Layout layout = layoutOf({{"vocab.json", 7, "", {{0, 7, std::string(64, 'e')}}}});
  std::ofstream(dir / "vocab.json") << "old";
  const auto linked = ChunkedPack::linkFiles(layout, dir);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, ChunkedPack::Failure::Kind::passedOn);
  // The file that was there stays.
  EXPECT_EQ(entries(dir), (std::set<std::string>{"vocab.json"}));
}

}  // namespace
}  // namespace tamsel::engine
