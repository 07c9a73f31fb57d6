#include "engine/packs/storage/pack_storage.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/packs/loading/testing/tiny_pack.h"
#include "engine/packs/registry/testing/model_host.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using MLXPackStore::testing::drive;
using MLXPackStore::testing::readAll;
using MLXPackStore::testing::run;
using MLXPackStore::testing::sha256Text;
using MLXPackStore::testing::writeAll;

constexpr int64_t kChunk = 16384;  // crafted chunks: random bytes, whole blocks on every file system

int64_t allocatedBytes(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? int64_t(info.st_blocks) * 512 : -1;
}

// The output of a shell command, without its last line feed.
std::string shellOutput(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pipe != nullptr) ::pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string storageFailure(const std::expected<int64_t, PackStorage::Error>& result) {
  return result ? "freed " + std::to_string(*result) : PackStorage::description(result.error());
}

// Every file under `dir` with its content's digest (links by their target), to show what a call left alone.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const auto relative = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) files[relative] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) files[relative] = sha256Text(readAll(it->path()));
    else files[relative] = "folder";
  }
  return files;
}

class PackStorageTest : public ::testing::Test {
 protected:
  // A tiny pack whose weights live as chunks of the store; same seed, same chunks.
  void chunkedPack(const std::string& name, uint64_t seed) {
    packs::testing::writeTinyPack(root / name, {.seed = seed});
    packs::testing::chunkFile(root / name, "model.safetensors", 4 * kChunk);
  }
  void plainPack(const std::string& name, uint64_t seed) { packs::testing::writeTinyPack(root / name, {.seed = seed}); }

  // A chunk file of random bytes in the store; its name.
  std::string chunk(int64_t bytes = kChunk) {
    std::string content(static_cast<size_t>(bytes), '\0');
    for (auto& c : content) c = static_cast<char>(random());
    const std::string name = sha256Text(content);
    writeAll(store / name, content);
    return name;
  }
  // An install folder whose layout lists `names` as the chunks of its weights, beside one own file.
  void craftedPack(const std::string& name, const std::vector<std::string>& names) {
    ChunkedPack::Layout layout{std::string(ChunkedPack::format), {"test", 16384, 65536, 262144, 1, 16384}, {}};
    ChunkedPack::Layout::File file{"model.safetensors", 0, std::string(64, '0'), {}};
    for (const auto& chunkName : names) {
      file.chunks.push_back({file.size, kChunk, chunkName});
      file.size += kChunk;
    }
    layout.files.push_back(std::move(file));
    writeAll(root / name / "layout.json", layout.encode());
    writeAll(root / name / "vocab.json", "{}");
  }
  int64_t bytesOf(const std::vector<std::string>& names) {
    int64_t sum = 0;
    for (const auto& name : names) sum += allocatedBytes(store / name);
    return sum;
  }
  int64_t ownBytes(const std::string& name) {
    return allocatedBytes(root / name / "layout.json") + allocatedBytes(root / name / "vocab.json");
  }
  std::vector<std::string> groupNames(const PackStorage::Usage& usage) {
    std::vector<std::string> names;
    for (const auto& group : usage.groups) {
      std::string text;
      for (const auto& pack : group.packs) text += (text.empty() ? "" : "+") + pack.url.filename().string();
      names.push_back(text);
    }
    return names;
  }

  platform::testing::TempFolder folder{"pack-storage"};
  fs::path root = folder.path() / "packs";
  fs::path store = root / ".chunks";
  platform::ManualClock clock;
  std::minstd_rand random{17};
};

TEST_F(PackStorageTest, TotalBytesCountEveryChunkAndEveryOwnFileOnceAsFindDoes) {
  chunkedPack("a-chunked", 1);
  chunkedPack("b-same-weights", 1);  // every chunk shared with a-chunked
  chunkedPack("c-other", 2);
  plainPack("d-plain", 3);
  // A single-chunk file hard-linked from the store counts in the store only.
  auto layout = *ChunkedPack::layout(root / "c-other").value();
  auto vocab = packs::testing::chunkFile(root / "c-other", "vocab.json", 1 << 20);
  layout.files.push_back(vocab.files[0]);
  writeAll(root / "c-other" / "layout.json", layout.encode());
  ASSERT_TRUE(ChunkedPack::linkFiles(layout, root / "c-other"));
  ASSERT_EQ(fs::hard_link_count(root / "c-other" / "vocab.json"), 2u);
  const std::string unused = chunk();
  writeAll(store / std::string(64, 'A'), std::string(8192, 'x'));  // capital letters: not a chunk
  writeAll(store / "short", "x");
  writeAll(store / ".verified", "x");
  writeAll(root / ".hidden" / "big", std::string(100000, 'h'));  // not an install folder

  const auto usage = PackStorage::measure(root);
  const std::string counted = shellOutput(
      "cd '" + root.string() + "' && { find .chunks -maxdepth 1 -type f -regextype posix-extended "
      "-regex '.*/[0-9a-f]{64}' -printf '%i %b\\n'; for d in [!.]*/; do find \"$d\" -type f -printf '%i %b\\n'; done; }"
      " | sort -u | awk '{s += $2 * 512} END {print s}'");
  EXPECT_EQ(std::to_string(usage.totalBytes()), counted);

  ASSERT_EQ(usage.packs.size(), 4u);
  EXPECT_EQ(usage.packs[0].url, root / "a-chunked");
  EXPECT_EQ(usage.packs[3].url, root / "d-plain");
  const auto& plain = usage.packs[3];
  EXPECT_TRUE(plain.chunks.empty());
  EXPECT_EQ(plain.uniqueBytes, plain.footprintBytes);
  EXPECT_EQ(plain.uniqueBytes, allocatedBytes(root / "d-plain" / "model.safetensors") +
                                   allocatedBytes(root / "d-plain" / "vocab.json"));
  // The same weights: every chunk shared, so each pack frees only its own files; one group.
  EXPECT_EQ(usage.packs[0].chunks, usage.packs[1].chunks);
  EXPECT_EQ(usage.packs[0].uniqueBytes, allocatedBytes(root / "a-chunked" / "vocab.json") +
                                            allocatedBytes(root / "a-chunked" / "layout.json"));
  EXPECT_EQ(groupNames(usage), (std::vector<std::string>{"a-chunked+b-same-weights", "c-other", "d-plain"}));
  EXPECT_EQ(usage.unusedChunkBytes, allocatedBytes(store / unused));
  EXPECT_EQ(usage.pack(root / "x" / ".." / "c-other" / ""), &usage.packs[2]);
  EXPECT_EQ(usage.pack(root / ".hidden"), nullptr);
}

TEST_F(PackStorageTest, ARootWithoutAChunkStore) {
  plainPack("one", 1);
  plainPack("two", 2);
  const auto usage = PackStorage::measure(root);
  ASSERT_EQ(usage.packs.size(), 2u);
  for (const auto& pack : usage.packs) EXPECT_EQ(pack.uniqueBytes, pack.footprintBytes);
  EXPECT_EQ(groupNames(usage), (std::vector<std::string>{"one", "two"}));
  for (const auto& group : usage.groups) EXPECT_EQ(group.sharedBytes, 0);
  EXPECT_EQ(usage.unusedChunkBytes, 0);
  EXPECT_EQ(PackStorage::measure(folder.path() / "nothing"), PackStorage::Usage{});
}

TEST_F(PackStorageTest, PacksGroupFromHalfTheSmallersChunkBytesAndTransitively) {
  const std::string s = chunk(), x = chunk(), y = chunk(), z = chunk();
  // Allocated sizes come in blocks, so "just below half" is one 4 KiB block more on the smaller side.
  const std::string sBelow = chunk(), xWider = chunk(kChunk + 4096), yBelow = chunk(), zBelow = chunk();
  const std::string p = chunk(), q = chunk(), r = chunk(), t = chunk();
  ASSERT_EQ(bytesOf({s}) * 2, bytesOf({s, x})) << "the file system allocates whole chunks as their length";
  ASSERT_EQ(bytesOf({xWider}) - bytesOf({x}), 4096);
  craftedPack("half-a", {s, x});           // shared s: exactly half of half-a's two chunks
  craftedPack("half-b", {s, y, z});
  craftedPack("less-a", {sBelow, xWider});  // shared sBelow: 2 KiB short of half of less-a's chunks
  craftedPack("less-b", {sBelow, yBelow, zBelow});
  craftedPack("t1", {p, q});  // t1 with t2 and t2 with t3, though t1 and t3 share nothing
  craftedPack("t2", {q, r});
  craftedPack("t3", {r, t});
  const auto usage = PackStorage::measure(root);
  EXPECT_EQ(groupNames(usage), (std::vector<std::string>{"half-a+half-b", "less-a", "less-b", "t1+t2+t3"}));
  EXPECT_EQ(usage.groups[0].sharedBytes, bytesOf({s}));
  EXPECT_EQ(usage.groups[3].sharedBytes, bytesOf({q, r}));
  EXPECT_EQ(usage.sharedAcrossGroupsBytes, bytesOf({sBelow}));
}

TEST_F(PackStorageTest, SharedAcrossGroupsMissingAndUnlistedChunks) {
  const std::string a1 = chunk(), a2 = chunk(), shared = chunk(), b1 = chunk(), c1 = chunk(), c2 = chunk(), c3 = chunk();
  const std::string unlisted = chunk();
  const std::string missing(64, 'e');
  craftedPack("a", {a1, a2, shared});
  craftedPack("b", {a1, a2, b1});
  craftedPack("c", {c1, c2, c3, shared, missing});
  const auto usage = PackStorage::measure(root);
  ASSERT_EQ(groupNames(usage), (std::vector<std::string>{"a+b", "c"}));
  EXPECT_EQ(usage.sharedAcrossGroupsBytes, bytesOf({shared}));
  EXPECT_EQ(usage.groups[0].sharedBytes, bytesOf({a1, a2}));
  EXPECT_EQ(usage.groups[1].sharedBytes, 0);
  EXPECT_EQ(usage.unusedChunkBytes, bytesOf({unlisted}));  // the missing chunk is listed: 0 bytes, not unused
  EXPECT_EQ(usage.packs[0].uniqueBytes, ownBytes("a"));
  EXPECT_EQ(usage.packs[0].footprintBytes, ownBytes("a") + bytesOf({a1, a2, shared}));
  EXPECT_EQ(usage.packs[1].uniqueBytes, ownBytes("b") + bytesOf({b1}));
  EXPECT_EQ(usage.packs[2].uniqueBytes, ownBytes("c") + bytesOf({c1, c2, c3}));
  EXPECT_TRUE(usage.packs[2].chunks.contains(missing));
  EXPECT_EQ(usage.totalBytes(), ownBytes("a") + ownBytes("b") + ownBytes("c") +
                                    bytesOf({a1, a2, shared, b1, c1, c2, c3, unlisted}));
}

TEST_F(PackStorageTest, RemovingTheOnlyPackEmptiesOrDeletesTheStore) {
  enum class Partial { absent, empty, holdsAFile };
  for (const Partial partial : {Partial::absent, Partial::empty, Partial::holdsAFile}) {
    SCOPED_TRACE(static_cast<int>(partial));
    const bool partialFile = partial == Partial::holdsAFile;
    fs::remove_all(root);
    chunkedPack("only", 1);
    const auto layout = *ChunkedPack::layout(root / "only").value();
    std::string verified;
    for (const auto& c : layout.chunks()) verified += c.sha256 + "\n";
    const std::string foreignLine(64, '9');  // a line for no chunk of this pack stays
    writeAll(store / ".verified", verified + foreignLine + "\n");
    if (partial != Partial::absent) fs::create_directories(store / ".partial");
    if (partialFile) writeAll(store / ".partial" / "resume.part", "x");
    const auto before = PackStorage::measure(root);
    EXPECT_EQ(storageFailure(run(PackStorage::remove(root / "only", clock))), "freed " + std::to_string(before.totalBytes()));
    EXPECT_FALSE(fs::exists(root / "only"));
    EXPECT_EQ(fs::exists(store), partialFile);
    if (partialFile) {
      EXPECT_TRUE(PackStorage::chunkFiles(store).empty());
      EXPECT_EQ(readAll(store / ".verified"), foreignLine);
      EXPECT_TRUE(fs::exists(store / ".partial" / "resume.part"));
    }
  }
}

TEST_F(PackStorageTest, RemovingAPackKeepsEveryChunkAnotherLayoutLists) {
  chunkedPack("a", 1);
  chunkedPack("b", 1);
  const std::string unlisted = chunk();
  writeAll(store / std::string(64, 'F'), "not a chunk name");
  const auto before = PackStorage::measure(root);
  const auto chunksBefore = snapshot(store);
  EXPECT_EQ(storageFailure(run(PackStorage::remove(root / "a", clock))), "freed " + std::to_string(before.packs[0].uniqueBytes));
  EXPECT_FALSE(fs::exists(root / "a"));
  auto left = snapshot(store);
  left.erase(".lock");
  auto expected = chunksBefore;
  expected.erase(".lock");
  EXPECT_EQ(left, expected) << "no chunk of b, no unlisted chunk and no other name is deleted";

  // The unlisted chunk goes with removeUnusedChunks, with the bytes measured before.
  EXPECT_EQ(storageFailure(run(PackStorage::removeUnusedChunks(root, clock))),
            "freed " + std::to_string(allocatedBytes(store / unlisted)));
  EXPECT_FALSE(fs::exists(store / unlisted));
  EXPECT_TRUE(fs::exists(store / std::string(64, 'F')));
  EXPECT_EQ(PackStorage::chunkFiles(store).size(), before.packs[1].chunks.size());
  EXPECT_EQ(storageFailure(run(PackStorage::removeUnusedChunks(folder.path() / "no-root", clock))), "freed 0");
}

TEST_F(PackStorageTest, LayoutsThatDoNotRead) {
  chunkedPack("a", 1);
  chunkedPack("b", 2);
  writeAll(root / "b" / "layout.json", "{ damaged");
  const auto everything = snapshot(root);
  const std::string damaged = PackStorage::description(PackStorage::Error(ChunkedPack::layout(root / "b").error()));
  EXPECT_EQ(storageFailure(run(PackStorage::remove(root / "a", clock))), damaged);
  EXPECT_EQ(storageFailure(run(PackStorage::removeUnusedChunks(root, clock))), damaged);
  auto after = snapshot(root);
  for (auto* files : {&after}) {
    files->erase("a/.lock");
    files->erase(".chunks/.lock");
  }
  EXPECT_EQ(after, everything) << "nothing deleted";

  // Its own damaged layout: the pack goes, its chunks stay and count as unused afterwards.
  const auto chunksOfB = PackStorage::measure(root).unusedChunkBytes;
  EXPECT_GT(chunksOfB, 0);
  ASSERT_TRUE(run(PackStorage::remove(root / "b", clock)));
  EXPECT_FALSE(fs::exists(root / "b"));
  EXPECT_EQ(PackStorage::measure(root).unusedChunkBytes, chunksOfB);
}

TEST_F(PackStorageTest, AHolderOfThePacksLockThatShowsNoProgressStallsTheRemoval) {
  chunkedPack("a", 1);
  auto holder = platform::testing::startProgram(
      {"/usr/bin/flock", (root / "a" / ".lock").string(), "-c", "echo held; exec cat"}, {}, true);
  ASSERT_EQ(platform::testing::readLine(holder), "held");
  const auto start = clock.now();
  const auto result = drive(PackStorage::remove(root / "a", clock), clock);
  EXPECT_EQ(storageFailure(result), "another app is installing this model and has paused; open it to finish");
  EXPECT_GT(clock.now() - start, 20s);
  EXPECT_TRUE(fs::exists(root / "a" / "model.safetensors") || fs::exists(root / "a" / "layout.json"));
  EXPECT_TRUE(fs::exists(root / "a" / "vocab.json"));
  EXPECT_EQ(platform::testing::finishProgram(holder).status, 0);
}

TEST_F(PackStorageTest, OnlyAListedPackIsEverDeleted) {
  chunkedPack("a", 1);
  fs::create_directories(root / ".hidden");
  writeAll(root / "file.txt", "x");
  fs::create_directory_symlink(root / "a", root / "link-to-a");
  const auto everything = snapshot(folder.path());

  // Nothing at the path: 0, and no lock file appears anywhere.
  EXPECT_EQ(storageFailure(run(PackStorage::remove(root / "ghost", clock))), "freed 0");
  for (const fs::path& path : {root / "file.txt", root / ".hidden", store, root / "link-to-a", root / "a" / ".." / ".chunks"}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(storageFailure(run(PackStorage::remove(path, clock))),
              path.string() + ": not an install folder under " + path.lexically_normal().parent_path().string());
  }
  EXPECT_EQ(snapshot(folder.path()), everything) << "nothing deleted, no lock taken";
}

TEST_F(PackStorageTest, ALinkInsideAPackGoesAndItsTargetStays) {
  chunkedPack("a", 1);
  writeAll(folder.path() / "outside" / "keep.txt", "keep");
  fs::create_directory_symlink(folder.path() / "outside", root / "a" / "folder-link");
  fs::create_symlink(folder.path() / "outside" / "keep.txt", root / "a" / "file-link");
  ASSERT_TRUE(run(PackStorage::remove(root / "a", clock)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "a")));
  EXPECT_EQ(readAll(folder.path() / "outside" / "keep.txt"), "keep");
}

}  // namespace
}  // namespace tamsel::engine
