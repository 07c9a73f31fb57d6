#include "engine/packs/install/pack_installation.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/packs/loading/mlx_pack.h"
#include "engine/packs/loading/testing/tiny_pack.h"
#include "engine/packs/install/tests/hosted_pack.h"
#include "platform/testing/small_disk.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::MLXPackStore {
namespace {

using nlohmann::json;
using testing::bytesOf;
using testing::TestModelHost;

// A model host with one pack, "tiny", whose manifest the test writes, and a packs root to install into.
class PackInstallationTest : public ::testing::Test {
 protected:
  json artifact(const std::string& path, const std::string& servedAt) { return hosted.artifact(path, servedAt); }
  json file(const std::string& path, const std::string& bytes) { return hosted.file(path, bytes); }
  static json variant(json artifacts, std::string installDir = "tiny-1") { return testing::HostedPack::variant(artifacts, installDir); }
  void publish(json variants, json extra = json::object(), bool pin = true) { hosted.publish(variants, extra, pin); }
  std::expected<Installed, Error> install(bool background = false, bool optional = false) {
    ProgressCallback progress = [this](double f) {
      std::lock_guard lock(mutex);
      fractions.push_back(f);
    };
    return testing::run(ensurePack(host.network(), "tiny", Platform::macos, root, Runtime::mlx, background, optional,
                                     {}, progress));
  }
  std::string failureOf(const std::expected<Installed, Error>& result) {
    return result ? "(no failure)" : description(result.error());
  }
  std::vector<std::string> verifiedLines(const std::string& dir = "tiny-1") {
    const std::string text = testing::readAll(root / dir / ".verified");
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  std::vector<std::string> fileRequests(size_t from = 0) { return hosted.filePaths(from); }
  size_t countLogged(std::string_view text) {
    const auto lines = host.logLines();
    return size_t(std::ranges::count_if(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

  platform::testing::TempFolder folder{"pack-install"};
  TestModelHost host{folder.path()};
  testing::HostedPack hosted{host};
  std::filesystem::path root = folder.path() / "packs";
  std::mutex mutex;
  std::vector<double> fractions;
};

class BothModes : public PackInstallationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BothModes, ATinyPackInstallsLoadsAndIsVerifiedAfterwards) {
  packs::testing::writeTinyPack(host.files() / "src", {});
  publish({variant({artifact("model.safetensors", "/src/model.safetensors"), artifact("vocab.json", "/src/vocab.json")})});
  auto installed = install(GetParam());
  ASSERT_TRUE(installed) << failureOf(installed);
  EXPECT_EQ(installed->dir, root / "tiny-1");
  EXPECT_EQ(installed->pack.id, "tiny");
  EXPECT_EQ(installed->timingHeadFile, "timing-head.safetensors");
  auto loaded = MLXPack::load(installed->dir);
  EXPECT_TRUE(loaded) << (loaded ? "" : describe(loaded.error()));
  const auto lines = verifiedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("model.safetensors ") && lines[1].starts_with("vocab.json "));
  EXPECT_EQ(fractions.back(), 1.0);
  EXPECT_TRUE(std::ranges::all_of(fractions, [](double f) { return f >= 0 && f <= 1; }));
  EXPECT_TRUE(std::filesystem::is_empty(root / "tiny-1" / ".partial"));
  EXPECT_FALSE(std::filesystem::exists(root / "tiny-1" / ".progress"));

  const auto before = host.requests().size();
  fractions.clear();
  host.clearLog();
  ASSERT_TRUE(install(GetParam()));
  EXPECT_TRUE(fileRequests(before).empty());
  EXPECT_TRUE(fractions.empty()) << "nothing to transfer, nothing to report";
  EXPECT_EQ(countLogged(": verified before, not hashed"), 2u);
  EXPECT_EQ(countLogged(": hashed "), 0u);
}

TEST_P(BothModes, PresentFilesAreJudgedBySizeThenByTheirListedOrHashedDigest) {
  const json a = file("a.bin", bytesOf('a', 70000)), b = file("b.bin", bytesOf('b', 50000)), c = file("c.bin", bytesOf('c', 30000));
  publish({variant({a, b, c})});
  ASSERT_TRUE(install(GetParam()));
  const auto dir = root / "tiny-1";
  std::filesystem::remove(dir / ".verified");
  testing::writeAll(dir / "b.bin", bytesOf('x', 50000));  // the right size, other bytes
  testing::writeAll(dir / "c.bin", "short");              // another size
  host.clearLog();
  const auto before = host.requests().size();
  ASSERT_TRUE(install(GetParam()));
  EXPECT_TRUE(host.logged("PACK a.bin: hashed 0 MB in "));
  EXPECT_TRUE(host.logged(" s (matches)"));
  EXPECT_TRUE(host.logged("PACK b.bin: hashed 0 MB in "));
  EXPECT_TRUE(host.logged(" s (MISMATCH, downloading again)"));
  EXPECT_FALSE(host.logged("PACK c.bin: hashed 0 MB")) << "a file of another size is not hashed";
  auto fetched = fileRequests(before);
  std::ranges::sort(fetched);  // in the background, in any order
  EXPECT_EQ(fetched, (std::vector<std::string>{"/files/b.bin", "/files/c.bin"}));
  EXPECT_EQ(testing::readAll(dir / "b.bin"), bytesOf('b', 50000));
  EXPECT_EQ(testing::readAll(dir / "c.bin"), bytesOf('c', 30000));
  EXPECT_EQ(verifiedLines(), (std::vector<std::string>{"a.bin " + a["sha256"].get<std::string>(),
                                                       "b.bin " + b["sha256"].get<std::string>(),
                                                       "c.bin " + c["sha256"].get<std::string>()}));
  host.clearLog();
  ASSERT_TRUE(install(GetParam()));
  EXPECT_EQ(countLogged(": verified before, not hashed"), 3u);
}

TEST_P(BothModes, AChunkedPackInstallsThroughTheChunkStore) {
  const auto src = host.files() / "src";
  packs::testing::writeTinyPack(src, {});
  auto layout = packs::testing::chunkFile(src, "model.safetensors", 16 * 16384);
  // vocab.json as a file of one chunk.
  const std::string vocab = testing::readAll(src / "vocab.json");
  const std::string vocabSHA = testing::sha256Text(vocab);
  testing::writeAll(host.files() / ".chunks" / vocabSHA, vocab);
  layout.files.push_back({"vocab.json", int64_t(vocab.size()), vocabSHA, {{0, int64_t(vocab.size()), vocabSHA}}});
  const auto& weights = layout.files.front();
  json model{{"path", "model.safetensors"}, {"size_bytes", weights.size}, {"sha256", weights.sha256}};
  json chunked{{"layout", json::parse(layout.encode())}, {"base", host.url("/.chunks/")}};
  json v = variant({model, artifact("vocab.json", "/src/vocab.json")});
  v["chunked"] = chunked;
  publish({v});

  auto installed = install(GetParam());
  ASSERT_TRUE(installed) << failureOf(installed);
  const auto dir = installed->dir;
  const size_t chunks = weights.chunks.size() + 1;
  EXPECT_TRUE(host.logged("PACK tiny: 2 file(s) as chunks, " + std::to_string(chunks) + " chunk(s) to fetch"));
  EXPECT_FALSE(std::filesystem::exists(dir / "model.safetensors")) << "never reassembled";
  struct stat linked {}, chunk {};
  ASSERT_EQ(::stat((dir / "vocab.json").c_str(), &linked), 0);
  ASSERT_EQ(::stat((root / ".chunks" / vocabSHA).c_str(), &chunk), 0);
  EXPECT_EQ(linked.st_ino, chunk.st_ino) << "a one-chunk file is a hard link to its chunk";
  EXPECT_EQ(ChunkedPack::layout(dir).value(), layout);
  auto loaded = MLXPack::load(dir);
  EXPECT_TRUE(loaded) << (loaded ? "" : describe(loaded.error()));
  EXPECT_EQ(verifiedLines(), std::vector<std::string>{"vocab.json " + vocabSHA});
  EXPECT_EQ(fileRequests().size(), chunks);

  // Again: the several-chunk file is picked once more, its chunks are verified, nothing moves.
  host.clearLog();
  auto before = host.requests().size();
  ASSERT_TRUE(install(GetParam()));
  EXPECT_TRUE(host.logged("PACK tiny: 1 file(s) as chunks, 0 chunk(s) to fetch"));
  EXPECT_TRUE(fileRequests(before).empty());

  // A chunk of the right length with other bytes, not in the store's list: hashed and fetched again.
  const auto& damaged = weights.chunks.at(1);
  testing::writeAll(root / ".chunks" / damaged.sha256, bytesOf('z', size_t(damaged.length)));
  std::filesystem::remove(root / ".chunks" / ".verified");
  before = host.requests().size();
  ASSERT_TRUE(install(GetParam()));
  EXPECT_EQ(fileRequests(before), std::vector<std::string>{"/.chunks/" + damaged.sha256});
  EXPECT_TRUE(MLXPack::load(dir));
}

INSTANTIATE_TEST_SUITE_P(Transfers, BothModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "background" : "foreground"; });

TEST_F(PackInstallationTest, ChunkLayoutsAreCheckedBeforeAnythingIsWritten) {
  const std::string good(64, 'a');
  const json a = file("a.bin", bytesOf('a', 1000));
  struct Case {
    const char* what;
    std::string format;
    std::string chunkName;
    std::string otherPath;
    std::string failure;
  } cases[] = {
      {"an unreadable format", "tamsel-pack/9", good, "other.bin", "tiny: chunk layout tamsel-pack/9"},
      {"a chunk name in capitals", "tamsel-pack/2", std::string(64, 'A'), "other.bin",
       "tiny: chunk name " + std::string(64, 'A') + " is not a SHA-256"},
      {"a chunk name of 63 characters", "tamsel-pack/2", std::string(63, 'a'), "other.bin",
       "tiny: chunk name " + std::string(63, 'a') + " is not a SHA-256"},
      {"a path that leaves the folder", "tamsel-pack/2", good, "../x", "../x escapes the pack directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json layout{{"format", c.format},
                {"chunker", {{"name", "t"}, {"min", 1}, {"avg", 1}, {"max", 1}, {"level", 1}, {"align", 1}}},
                {"files", {{{"path", "a.bin"}, {"size", 1000}, {"sha256", a["sha256"]}, {"chunks", {{{"offset", 0}, {"length", 1000}, {"sha256", good}}}}},
                           {{"path", c.otherPath}, {"size", 5}, {"sha256", "x"}, {"chunks", {{{"offset", 0}, {"length", 5}, {"sha256", c.chunkName}}}}}}}};
    json v = variant({a});
    v["chunked"] = {{"layout", layout}, {"base", host.url("/.chunks/")}};
    publish({v});
    EXPECT_EQ(failureOf(install()), c.failure);
    EXPECT_FALSE(std::filesystem::exists(root / ".chunks"));
    EXPECT_FALSE(std::filesystem::exists(root / "tiny-1" / "layout.json"));
    EXPECT_FALSE(std::filesystem::exists(root / "tiny-1" / ".partial"));
    EXPECT_TRUE(fileRequests().empty());
  }
}

TEST_F(PackInstallationTest, AFileTheLayoutListsWithOtherBytesIsFetchedWholeOrFailsWithoutAnAddress) {
  json a = file("a.bin", bytesOf('a', 1000));
  const std::string chunk(64, 'b');
  json layout{{"format", "tamsel-pack/2"},
              {"chunker", {{"name", "t"}, {"min", 1}, {"avg", 1}, {"max", 1}, {"level", 1}, {"align", 1}}},
              {"files", {{{"path", "a.bin"}, {"size", 1000}, {"sha256", chunk}, {"chunks", {{{"offset", 0}, {"length", 1000}, {"sha256", chunk}}}}}}}};
  json v = variant({a});
  v["chunked"] = {{"layout", layout}, {"base", host.url("/.chunks/")}};
  publish({v});
  ASSERT_TRUE(install());
  EXPECT_EQ(fileRequests(), std::vector<std::string>{"/files/a.bin"});
  EXPECT_FALSE(host.logged("file(s) as chunks")) << "no chunk-served file: the chunk store is left alone";
  std::filesystem::remove_all(root);
  a.erase("url");
  v["artifacts"] = {a};
  publish({v});
  EXPECT_EQ(failureOf(install()), "a.bin: served only as chunks, and its chunks are not in the manifest's layout");
}

TEST_F(PackInstallationTest, TheSignedRoadChecksTheManifestPinAndTheOverrideDoesNot) {
  const json a = file("a.bin", bytesOf('a', 100));
  publish({variant({a})}, json::object(), false);
  EXPECT_EQ(failureOf(install()), "tiny: the signed registry pins no manifest hash");
  publish({variant({a})}, {{"manifest_sha256", std::string(64, '0')}});
  EXPECT_EQ(failureOf(install()), "tiny: manifest does not match the signed registry");
  EXPECT_FALSE(std::filesystem::exists(root)) << "nothing is written before the pin matched";

  host.put("/plain.json", json{{"packs", {{{"id", "tiny"}, {"name", "Tiny"}, {"runtime", "mlx"},
                                            {"manifest_url", host.url("/manifests/tiny.json")},
                                            {"manifest_sha256", std::string(64, '0')}}}}}.dump());
  setRegistryURL(host.url("/plain.json"));
  EXPECT_TRUE(install()) << "an overridden registry pins nothing";
  setRegistryURL(signedRegistryURL());
}

TEST_F(PackInstallationTest, NamesFromTheManifestStayInsideTheirFolders) {
  for (const char* bad : {"", ".", "..", "a/b", "a b", "ä"})
    EXPECT_EQ(description(installDirectory(bad, root).error()), "install_dir " + std::string(bad) + " is not a plain directory name");
  EXPECT_EQ(installDirectory("pack-1.0_b", root).value(), root / "pack-1.0_b");
  const auto dir = root / "d";
  for (const std::string& bad : std::vector<std::string>{"/a", "a//b", "a/", "./a", "a/../b", "..", std::string("a\0b", 3), ""}) {
    Artifact artifact{bad, std::nullopt, 1, "x"};
    EXPECT_EQ(description(destination(artifact, dir).error()), bad + " escapes the pack directory");
  }
  EXPECT_EQ(destination({"a/b.bin", std::nullopt, 1, "x"}, dir).value(), dir / "a" / "b.bin");
  // A folder on the way that is a symbolic link, even to a folder inside.
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(folder.path(), dir / "out");
  EXPECT_EQ(description(destination({"out/x.bin", std::nullopt, 1, "x"}, dir).error()), "out/x.bin escapes the pack directory");

  const json a = file("a.bin", bytesOf('a', 100));
  json escaping = a;
  escaping["path"] = "../a.bin";
  publish({variant({a, escaping})});
  EXPECT_EQ(failureOf(install()), "../a.bin escapes the pack directory");
  EXPECT_TRUE(fileRequests().empty());
  EXPECT_FALSE(std::filesystem::exists(root / "a.bin"));
}

TEST_F(PackInstallationTest, TheTimingHeadMustBeOneOfTheArtifacts) {
  const json a = file("head.safetensors", bytesOf('h', 100));
  json sub = file("sub/head.safetensors", bytesOf('s', 100));
  json v = variant({a});
  v["optional_artifacts"] = {sub, file("extra.safetensors", bytesOf('e', 10))};
  struct Case {
    const char* head;
    std::string result;
  } cases[] = {
      {"head.safetensors", "head.safetensors"},
      {"extra.safetensors", "extra.safetensors"},  // optional, though not requested
      {"sub/head.safetensors", "tiny: timing_head sub/head.safetensors is not one of its artifacts"},
      {"other.safetensors", "tiny: timing_head other.safetensors is not one of its artifacts"},
  };
  for (const auto& c : cases) {
    publish({v}, {{"timing_head", c.head}});
    auto installed = install();
    EXPECT_EQ(installed ? installed->timingHeadFile : description(installed.error()), c.result);
  }
  EXPECT_TRUE(host.logged("PACK tiny: timing head head.safetensors"));
  EXPECT_FALSE(std::filesystem::exists(root / "tiny-1" / "extra.safetensors")) << "optional files only on request";
  publish({v});
  ASSERT_TRUE(install(false, true));
  EXPECT_TRUE(std::filesystem::exists(root / "tiny-1" / "sub" / "head.safetensors"));
}

TEST_F(PackInstallationTest, InTheBackgroundOneFailureInstallsNothingAndTheRestResumes) {
  json ab = file("a/b.bin", bytesOf('a', 40000)), c = file("c.bin", bytesOf('c', 30000));
  json missing = c;
  missing["url"] = host.url("/files/nothing.bin");
  publish({variant({ab, missing})});
  EXPECT_EQ(failureOf(install(true)), host.url("/files/nothing.bin") + ": HTTP 404");
  const auto dir = root / "tiny-1";
  EXPECT_FALSE(std::filesystem::exists(dir / "a" / "b.bin"));
  EXPECT_EQ(testing::readAll(dir / ".partial" / "a%2Fb.bin"), bytesOf('a', 40000)) << "the other transfer ran to its end";
  EXPECT_FALSE(std::filesystem::exists(dir / ".verified"));

  publish({variant({ab, c})});
  const auto before = host.requests().size();
  ASSERT_TRUE(install(true));
  EXPECT_EQ(fileRequests(before), std::vector<std::string>{"/files/c.bin"});
  EXPECT_TRUE(host.logged("PACK a/b.bin: complete in .partial from an earlier run"));
  EXPECT_EQ(testing::readAll(dir / "a" / "b.bin"), bytesOf('a', 40000));
}

TEST_F(PackInstallationTest, InTheBackgroundADigestMismatchKeepsTheFilesBeforeItAndTheTransfersAfterIt) {
  json a = file("a.bin", bytesOf('a', 20000)), b = file("b.bin", bytesOf('b', 20000)), c = file("c.bin", bytesOf('c', 20000));
  b["sha256"] = std::string(64, 'f');
  publish({variant({a, b, c})});
  EXPECT_EQ(failureOf(install(true)), "b.bin: SHA-256 mismatch after download");
  const auto dir = root / "tiny-1";
  EXPECT_EQ(verifiedLines(), std::vector<std::string>{"a.bin " + a["sha256"].get<std::string>()});
  EXPECT_FALSE(std::filesystem::exists(dir / ".partial" / "b.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "c.bin"));
  EXPECT_EQ(testing::readAll(dir / ".partial" / "c.bin"), bytesOf('c', 20000));
}

TEST_F(PackInstallationTest, InTheForegroundTheFilesBeforeAFailureStayInstalled) {
  json a = file("a.bin", bytesOf('a', 1000)), b = file("b.bin", bytesOf('b', 1000)), c = file("c.bin", bytesOf('c', 1000)),
       d = file("d.bin", bytesOf('d', 1000));
  c["url"] = host.url("/files/c.bin?status=403");
  publish({variant({a, b, c, d})});
  EXPECT_EQ(failureOf(install(false)), host.url("/files/c.bin?status=403") + ": HTTP 403");
  EXPECT_EQ(verifiedLines(), (std::vector<std::string>{"a.bin " + a["sha256"].get<std::string>(),
                                                       "b.bin " + b["sha256"].get<std::string>()}));
  EXPECT_EQ(fileRequests(), (std::vector<std::string>{"/files/a.bin", "/files/b.bin", "/files/c.bin?status=403"}));
}

// The packs folder's disk fills up while a new version downloads: the installation fails once,
// naming the file and the full disk, without waiting for a network that is not at fault; the
// installed version stays whole; once space returns the next installation resumes the transfer.
TEST_F(PackInstallationTest, AFullDiskFailsTheDownloadOnceKeepsTheInstalledPackAndResumesWhenSpaceReturns) {
  std::filesystem::path disk;
  if (!platform::testing::onASmallDisk("192k", disk)) return;
  root = disk / "packs";
  json a = file("a.bin", bytesOf('a', 20000));
  publish({variant({a})});
  ASSERT_TRUE(install());
  json next = file("next.bin", bytesOf('n', 60000));
  publish({variant({next}, "tiny-2")});
  const auto filler = platform::testing::fillDisk(disk);
  std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - 24000);  // room for part of it
  const auto before = host.requests().size();
  const std::string failure = failureOf(install());
  EXPECT_NE(failure.find("next.bin"), std::string::npos) << failure;
  EXPECT_TRUE(failure.ends_with("No space left on device")) << failure;
  EXPECT_EQ(fileRequests(before).size(), 1u) << "tried again on a full disk";
  EXPECT_EQ(testing::readAll(root / "tiny-1" / "a.bin"), bytesOf('a', 20000));
  EXPECT_EQ(verifiedLines("tiny-1"), std::vector<std::string>{"a.bin " + a["sha256"].get<std::string>()});
  const auto partial = root / "tiny-2" / ".partial" / "next.bin";
  ASSERT_TRUE(std::filesystem::exists(partial));
  const auto kept = std::filesystem::file_size(partial);
  EXPECT_GT(kept, 0u);

  std::filesystem::remove(filler);
  const auto resumed = host.requests().size();
  auto installed = install();
  ASSERT_TRUE(installed) << failureOf(installed);
  EXPECT_EQ(testing::readAll(root / "tiny-2" / "next.bin"), bytesOf('n', 60000));
  ASSERT_EQ(hosted.fileRequests(resumed).size(), 1u);
  EXPECT_EQ(hosted.fileRequests(resumed)[0].second, "bytes=" + std::to_string(kept) + "-");
}

TEST_F(PackInstallationTest, AVariantForTheRuntimeMustExist) {
  json v = variant({file("a.bin", "a")});
  v["runtime"] = "mlx-aligner";
  publish({v});
  EXPECT_EQ(failureOf(install()), "tiny: manifest has no mlx variant");
}

}  // namespace
}  // namespace tamsel::engine::MLXPackStore
