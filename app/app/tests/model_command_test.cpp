// "Tamsel model fetch|use|list|remove" as a user runs it, against the hub's loopback stand-in: the
// download with its progress lines and the folder handed to the converter; a kill mid-download that
// the next run resumes (and no half-linked snapshot between); two fetches at once, one waiting for the
// other; a removal refused while a download runs; a full disk (a small tmpfs in a namespace of the
// test's own); the refusal in words; the transformers-native form at the published shapes installed.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/http/testing/hub_stand_in.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/eventually.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;
using platform::testing::eventually;
using platform::testing::HubStandIn;

const std::string repo = "tamsel-test/tiny-asr";
constexpr std::size_t embeddingFloats = 150'000;  // 600 kB: a large file of the hub, sent in many chunks

// A safetensors file of float32 zeros: one tensor of the text model, one of the audio tower.
void writeCheckpoint(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream(folder / "config.json") << R"({"model_type": "qwen3_asr"})";
  const std::size_t embedding = embeddingFloats * 4;
  std::string header = R"({"thinker.model.embed_tokens.weight":{"dtype":"F32","shape":[)" + std::to_string(embeddingFloats) +
                       R"(],"data_offsets":[0,)" + std::to_string(embedding) +
                       R"(]},"thinker.audio_tower.ln_post.weight":{"dtype":"F32","shape":[4],"data_offsets":[)" +
                       std::to_string(embedding) + "," + std::to_string(embedding + 16) + "]}}";
  while (header.size() % 8 != 0) header += ' ';
  std::ofstream out(folder / "model.safetensors", std::ios::binary);
  const std::uint64_t length = header.size();
  out.write(reinterpret_cast<const char*>(&length), 8);
  out << header << std::string(embedding + 16, '\0');
}

class ModelCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeCheckpoint(folder_.path() / "repos" / repo);
    fs::create_directories(folder_.path() / "server");
    stand_ = std::make_unique<HubStandIn>(HubStandIn::Options{.root = folder_.path() / "repos", .folder = folder_.path() / "server"});
  }

  std::vector<std::string> environment() const {
    return {"HF_HOME=" + home().string(), "HF_ENDPOINT=" + stand_->endpoint(), "CURL_CA_BUNDLE=" + stand_->caFile().string(),
            "HF_TOKEN=", "HF_HUB_OFFLINE=", "HF_HUB_CACHE=", "HUGGINGFACE_HUB_CACHE=", "NO_PROXY=*", "no_proxy=*",
            // The packs and the settings the command writes, private too.
            "XDG_DATA_HOME=" + (folder_.path() / "data").string(), "XDG_CONFIG_HOME=" + (folder_.path() / "config").string(),
            // The keyring the hub settings' token is read from: a file one there, with no session bus.
            "XDG_STATE_HOME=" + (folder_.path() / "state").string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder_.path() / "no-bus").string()};
  }
  // What Tamsel would find under its packs root.
  std::vector<std::string> packs() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path() / "data", error))
      if (entry.path().parent_path().filename() == "packs" && !entry.path().filename().string().starts_with('.'))
        names.push_back(entry.path().filename().string());
    return names;
  }
  fs::path home() const { return folder_.path() / "home"; }
  fs::path repoFolder() const { return home() / "hub" / "models--tamsel-test--tiny-asr"; }

  // The program with its error output on the same pipe, optionally inside `wrapper` (argv before it).
  platform::testing::RunningProgram start(std::vector<std::string> arguments, std::vector<std::string> wrapper = {}) const {
    std::vector<std::string> argv = wrapper;
    for (auto word : {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", ""}) argv.push_back(word);
    argv.back() = platform::testing::buildPath(TAMSEL_PROGRAM);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return platform::testing::startProgram(argv, environment());
  }
  platform::testing::Finished run(std::vector<std::string> arguments, std::vector<std::string> wrapper = {}) const {
    return platform::testing::finishProgram(start(std::move(arguments), std::move(wrapper)));
  }

  // The download ended whole (the zeros of writeCheckpoint are then refused by the converter).
  static bool downloaded(const std::string& output) { return output.find(repo + " is in ") != std::string::npos; }

  std::uint64_t partialBytes() const {
    std::error_code error;
    std::uint64_t bytes = 0;
    for (const auto& blob : fs::directory_iterator(repoFolder() / "blobs", error))
      if (blob.path().extension() == ".incomplete") bytes = std::max<std::uint64_t>(bytes, blob.file_size(error));
    return bytes;
  }

  std::string lastRange() const {
    std::string range;
    for (const auto& line : stand_->requests()) {
      auto at = line.find("[\"Range\", \"");
      if (line.find("model.safetensors") != std::string::npos) range = at == std::string::npos ? "" : line.substr(at + 11, line.find('"', at + 11) - at - 11);
    }
    return range;
  }

  platform::testing::TempFolder folder_{"model-command"};
  std::unique_ptr<HubStandIn> stand_;
};

// What becomes of the user's files before the command's own work is said on its standard error and
// in Tamsel's log: the older packs folder moved in, and a settings file that cannot be read set
// aside beside an earlier one (numbered, both kept), the command going on with defaults.
TEST_F(ModelCommandTest, TheMoveAndASetAsideBeforeTheCommandAreSaidOnStandardErrorAndInTheLog) {
  const fs::path support = folder_.path() / "data" / "tamsel" / "Tamsel";
  fs::create_directories(support / "mlx" / "packs" / "mine-0123456789ab");
  const fs::path config = folder_.path() / "config" / "tamsel";
  fs::create_directories(config);
  // Private, as Tamsel makes its folders (it takes no other).
  for (const fs::path& made : {folder_.path() / "config", config, folder_.path() / "data", folder_.path() / "data" / "tamsel"})
    fs::permissions(made, fs::perms::owner_all);
  const fs::path suite = config / (std::string(TAMSEL_APP_GROUP) + ".json");
  std::ofstream(suite.string() + ".bad") << "an earlier one";
  std::ofstream(suite) << "{ cut";
  auto listed = run({"model", "list"});
  EXPECT_EQ(WEXITSTATUS(listed.status), 0) << listed.output;
  const std::string moved = "PACKS: moved the packs folder " + (support / "mlx" / "packs").string() + " to " +
                            (support / "packs").string() + "\n";
  const std::string setAside = suite.string() + " cannot be read (" + suite.string() + ": read JSON";
  const std::string where = "; set aside as " + suite.string() + ".2.bad, its settings start from their defaults\n";
  EXPECT_NE(listed.output.find(moved), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("Tamsel: " + setAside), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find(where), std::string::npos) << listed.output;
  EXPECT_TRUE(fs::is_directory(support / "packs" / "mine-0123456789ab"));
  std::ifstream earlier(suite.string() + ".bad"), now(suite.string() + ".2.bad");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier one");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(now), {}), "{ cut");
  // What `Tamsel logs` shows: the shared log in the app group's folder.
  std::ifstream log(folder_.path() / "data" / "tamsel" / TAMSEL_APP_GROUP / "tamsel.log");
  const std::string logged(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(logged.find("APP: " + moved), std::string::npos) << logged;
  EXPECT_NE(logged.find("SETTINGS: " + setAside), std::string::npos) << logged;
}

// The download is checked and listed; its folder then goes to the converter, whose refusal of a config
// without the model's shapes is the command's error, with no pack installed.
TEST_F(ModelCommandTest, FetchDownloadsChecksAndListsTheModel) {
  auto fetched = run({"model", "fetch", repo});
  EXPECT_EQ(WEXITSTATUS(fetched.status), 1) << fetched.output;
  EXPECT_NE(fetched.output.find("Downloading " + repo + " · 100% (600 kB of 600 kB)\n"), std::string::npos) << fetched.output;
  EXPECT_NE(fetched.output.find("Making a pack of "), std::string::npos) << fetched.output;
  EXPECT_NE(fetched.output.find("Tamsel model fetch: read config "), std::string::npos) << fetched.output;
  EXPECT_TRUE(packs().empty());
  auto listed = run({"model", "list"});
  EXPECT_NE(listed.output.find("  " + repo + "  600 kB on disk\n"), std::string::npos) << listed.output;

  auto snapshot = *fs::directory_iterator(repoFolder() / "snapshots");
  auto used = run({"model", "use", snapshot.path().string()});
  EXPECT_EQ(WEXITSTATUS(used.status), 1) << used.output;
  EXPECT_NE(used.output.find("Tamsel model use: read config " + (snapshot.path() / "config.json").string()), std::string::npos)
      << used.output;
  fs::create_directories(folder_.path() / "empty");
  auto refused = run({"model", "use", (folder_.path() / "empty").string()});
  EXPECT_EQ(WEXITSTATUS(refused.status), 1);
  EXPECT_NE(refused.output.find("Tamsel model use: " + (folder_.path() / "empty").string() +
                                " holds no config.json: it is not a model folder"),
            std::string::npos)
      << refused.output;

  // Offline, the cached model is taken without a request.
  const auto requestsBefore = stand_->requests().size();
  auto offline = run({"model", "fetch", repo}, {"env", "HF_HUB_OFFLINE=1"});
  EXPECT_NE(offline.output.find(repo + " is in "), std::string::npos) << offline.output;
  EXPECT_TRUE(offline.output.starts_with("The model hub is switched off (HF_HUB_OFFLINE): " + repo)) << offline.output;
  EXPECT_EQ(stand_->requests().size(), requestsBefore);

  auto removed = run({"model", "remove", repo});
  EXPECT_EQ(WEXITSTATUS(removed.status), 0) << removed.output;
  EXPECT_FALSE(fs::exists(repoFolder()));
}

// A model's removal takes the packs made of it along; the one Tamsel dictates with stays, said in words
// with how to remove it, until --with-pack (run next, with the download gone) takes it and the choice;
// the list shows the packs throughout.
TEST_F(ModelCommandTest, RemoveTakesThePacksMadeOfTheModelAndSaysWhichOneStays) {
  ASSERT_TRUE(fs::exists(repoFolder() / "snapshots") || downloaded(run({"model", "fetch", repo}).output));
  const std::string commit = (*fs::directory_iterator(repoFolder() / "snapshots")).path().filename().string();
  // The packs and the choice as an older start left them, in the "mlx" folder: the first command moves
  // them into the packs folder and the choice follows.
  const fs::path support = folder_.path() / "data" / "tamsel" / "Tamsel";
  const fs::path packsRoot = support / "packs";
  const fs::path made = packsRoot / ("tiny-asr-" + commit.substr(0, 12));
  const fs::path other = packsRoot / "folder-mine-0123456789ab";
  for (const auto& [pack, bytes] : {std::pair{made, 300'000}, std::pair{other, 1'000}}) {
    const fs::path older = support / "mlx" / "packs" / pack.filename();
    fs::create_directories(older);
    std::ofstream(older / "model.safetensors", std::ios::binary) << std::string(bytes, '\0');
  }
  // Tamsel dictates with the pack made of the model.
  const fs::path settings = folder_.path() / "config" / "tamsel";
  fs::create_directories(settings);
  fs::permissions(settings, fs::perms::owner_all);
  std::ofstream(settings / "group.org.tamsel.json")
      << R"({"tamsel.asr.pack": ")" << (support / "mlx" / "packs" / made.filename()).string() << R"("})";
  fs::permissions(settings / "group.org.tamsel.json", fs::perms::owner_read | fs::perms::owner_write);
  const std::string inUse = "  " + made.filename().string() + "  300 kB on disk  (Tamsel dictates with it)\n";

  auto listed = run({"model", "list"});
  EXPECT_NE(listed.output.find("Packs in " + packsRoot.string() + ":\n"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find(inUse), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("  folder-mine-0123456789ab  1.0 kB on disk\n"), std::string::npos) << listed.output;
  EXPECT_FALSE(fs::exists(support / "mlx")) << "nothing is left in the older folder";

  auto kept = run({"model", "remove", repo});
  EXPECT_EQ(WEXITSTATUS(kept.status), 0) << kept.output;
  EXPECT_NE(kept.output.find("Removed " + repo + " (600 kB) from "), std::string::npos) << kept.output;
  EXPECT_NE(kept.output.find("Its pack " + made.string() + " (300 kB) stays: Tamsel dictates with it. \"Tamsel model remove " +
                             repo + " --with-pack\" removes it too"),
            std::string::npos)
      << kept.output;
  EXPECT_TRUE(fs::exists(made));
  listed = run({"model", "list"});
  EXPECT_NE(listed.output.find("No models in the model cache"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find(inUse), std::string::npos) << "the pack in use is still shown: " << listed.output;

  // The advised command, run next: the download is gone, its pack is still found.
  auto removed = run({"model", "remove", repo, "--with-pack"});
  EXPECT_EQ(WEXITSTATUS(removed.status), 0) << removed.output;
  EXPECT_NE(removed.output.find(repo + " is no longer in the model cache at "), std::string::npos) << removed.output;
  EXPECT_NE(removed.output.find("Removed its pack " + made.string() + " (300 kB)\n"), std::string::npos) << removed.output;
  EXPECT_NE(removed.output.find("Tamsel has no speech model now"), std::string::npos) << removed.output;
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(other)) << "a pack of another model stays";
  std::ifstream stored(settings / "group.org.tamsel.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}).find("tamsel.asr.pack"), std::string::npos);
  listed = run({"model", "list"});
  EXPECT_EQ(listed.output.find(made.filename().string()), std::string::npos) << listed.output;
  auto again = run({"model", "remove", repo, "--with-pack"});
  EXPECT_EQ(WEXITSTATUS(again.status), 1) << again.output;
  EXPECT_NE(again.output.find("is not in the model cache at "), std::string::npos) << again.output;
  EXPECT_TRUE(fs::exists(other)) << "a pack of another model stays";
}

// On a terminal (script(1) gives it one) the progress is one bar redrawn in place, ending full.
TEST_F(ModelCommandTest, OnATerminalTheProgressIsABar) {
  if (platform::testing::runProgram({"sh", "-c", "command -v script"}).status != 0) GTEST_SKIP() << "no script(1)";
  const std::string command = "'" + platform::testing::buildPath(TAMSEL_PROGRAM) + "' model fetch " + repo;
  auto fetched = platform::testing::finishProgram(
      platform::testing::startProgram({"script", "-qec", command, "/dev/null"}, environment()));
  ASSERT_TRUE(downloaded(fetched.output)) << fetched.output;
  EXPECT_NE(fetched.output.find("\r[##############################] 100%  600 kB of 600 kB"), std::string::npos) << fetched.output;
  EXPECT_EQ(fetched.output.find("Downloading " + repo + " · "), std::string::npos) << fetched.output;
}

// Killed mid-file, the fetch leaves its partial blob and no snapshot; the next run asks for the rest.
TEST_F(ModelCommandTest, AKilledFetchResumesOnTheNextRun) {
  stand_->script(R"({"stall": {"model.safetensors": 250000}})");
  auto first = start({"model", "fetch", repo});
  ASSERT_TRUE(eventually([&] { return partialBytes() == 250000; })) << partialBytes();
  ::kill(first.pid, SIGKILL);
  platform::testing::finishProgram(first);
  EXPECT_FALSE(fs::exists(repoFolder() / "snapshots"));
  EXPECT_FALSE(fs::exists(repoFolder() / "refs"));

  stand_->script("{}");
  auto second = run({"model", "fetch", repo});
  ASSERT_TRUE(downloaded(second.output)) << second.output;
  EXPECT_EQ(lastRange(), "bytes=250000-");
}

// A second fetch of the same model waits while the first holds the blob, then finishes from its partial file.
TEST_F(ModelCommandTest, ASecondFetchWaitsForTheFirst) {
  stand_->script(R"({"stall": {"model.safetensors": 250000}})");
  auto first = start({"model", "fetch", repo});
  ASSERT_TRUE(eventually([&] { return partialBytes() == 250000; }));
  auto second = start({"model", "fetch", repo});
  // Its lines up to the notice that it waits (none after the end of its output).
  std::string seen;
  while (!seen.contains("\nWaiting")) {
    auto next = platform::testing::readLineWithin(second.output, std::chrono::seconds(60));
    ASSERT_TRUE(next) << seen;
    seen += "\n" + *next;
  }
  ::kill(first.pid, SIGKILL);
  platform::testing::finishProgram(first);
  auto waited = platform::testing::finishProgram(second);
  ASSERT_TRUE(downloaded(waited.output)) << seen << waited.output;
  EXPECT_NE(seen.find("Waiting for the network, or for another download of the same file"), std::string::npos) << seen;
  EXPECT_EQ(lastRange(), "bytes=250000-");
}

// The official code's checkpoint at the reference lane's small shapes, fetched whole: the converter
// reads it and refuses its shapes, which are no pack architecture, in words; nothing is installed.
TEST_F(ModelCommandTest, AFetchedCheckpointGoesToTheConverter) {
  const fs::path served = folder_.path() / "repos" / "tamsel-test" / "reference-small";
  fs::create_directories(served);
  const auto reference = platform::testing::sourcePath("tools/testing/reference/checkpoint/single");
  for (const auto& entry : fs::directory_iterator(reference)) fs::copy_file(entry.path(), served / entry.path().filename());
  std::ofstream(served / "vocab.json") << R"({"a": 0})";
  auto fetched = run({"model", "fetch", "tamsel-test/reference-small"});
  EXPECT_EQ(WEXITSTATUS(fetched.status), 1) << fetched.output;
  EXPECT_NE(fetched.output.find("Tamsel model fetch: check shapes "), std::string::npos) << fetched.output;
  EXPECT_NE(fetched.output.find("are neither the published 0.6B's nor the 1.7B's"), std::string::npos) << fetched.output;
  EXPECT_TRUE(packs().empty());
}

// The forced aligner's repository goes to the aligner's own converter (the full-size conversion is
// the process test's), whose refusal is the command's error; nothing is installed or chosen.
TEST_F(ModelCommandTest, TheForcedAlignerGoesToItsOwnConverterAndIsNoSpeechModel) {
  writeCheckpoint(folder_.path() / "repos" / "Qwen" / "Qwen3-ForcedAligner-0.6B");
  auto fetched = run({"model", "fetch", "Qwen/Qwen3-ForcedAligner-0.6B"});
  EXPECT_EQ(WEXITSTATUS(fetched.status), 1) << fetched.output;
  EXPECT_NE(fetched.output.find("Downloading Qwen/Qwen3-ForcedAligner-0.6B · 100% (600 kB of 600 kB)\n"), std::string::npos)
      << fetched.output;
  EXPECT_NE(fetched.output.find("\nMaking the aligner pack of " + (home() / "hub").string() +
                                "/models--Qwen--Qwen3-ForcedAligner-0.6B/snapshots/"),
            std::string::npos)
      << fetched.output;
  EXPECT_NE(fetched.output.find("\nTamsel model fetch: load the aligner from "), std::string::npos) << fetched.output;
  // Its config.json names no shapes, so the classes' defaults, which are no aligner's: refused by file and key.
  EXPECT_NE(fetched.output.find(": read config " + (home() / "hub").string() + "/models--Qwen--Qwen3-ForcedAligner-0.6B/snapshots/"),
            std::string::npos)
      << fetched.output;
  EXPECT_NE(fetched.output.find("/config.json: thinker_config.audio_config.n_window is 100; this engine computes chunks"),
            std::string::npos)
      << fetched.output;
  EXPECT_EQ(fetched.output.find("Making a pack of"), std::string::npos) << fetched.output;
  EXPECT_TRUE(packs().empty());
  EXPECT_FALSE(fs::exists(folder_.path() / "config" / "tamsel" / "group.org.tamsel.json"));
}

// An aligner folder of the user's goes to the aligner's converter as the hub's does (the speech model's
// would refuse its shapes), under the one folder pack's name; nothing is chosen.
TEST_F(ModelCommandTest, UseTakesAnAlignerFolderToTheAlignersConverter) {
  const fs::path mine = folder_.path() / "my aligner";
  writeCheckpoint(mine);
  std::ofstream(mine / "config.json") << R"({"model_type": "qwen3_asr", "thinker_config": {"model_type": "qwen3_forced_aligner"}})";
  auto used = run({"model", "use", mine.string()});
  EXPECT_EQ(WEXITSTATUS(used.status), 1) << used.output;
  EXPECT_NE(used.output.find("Making the aligner pack of " + mine.string() + "…\n"), std::string::npos) << used.output;
  EXPECT_NE(used.output.find("Tamsel model use: load the aligner from " + mine.string()), std::string::npos) << used.output;
  EXPECT_EQ(used.output.find("neither the published"), std::string::npos) << used.output;
  EXPECT_TRUE(packs().empty());
  EXPECT_FALSE(fs::exists(folder_.path() / "config" / "tamsel" / "group.org.tamsel.json"));
}

// A removal while another process downloads the same model is refused in words and leaves the download
// whole; once that process is gone the removal runs.
TEST_F(ModelCommandTest, RemoveRefusesAModelThatDownloads) {
  stand_->script(R"({"stall": {"model.safetensors": 250000}})");
  auto first = start({"model", "fetch", repo});
  ASSERT_TRUE(eventually([&] { return partialBytes() == 250000; }));
  auto refused = run({"model", "remove", repo});
  EXPECT_EQ(WEXITSTATUS(refused.status), 1) << refused.output;
  EXPECT_NE(refused.output.find("Tamsel model remove: " + repo +
                                " is downloading; remove it once that download has finished or been cancelled"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(partialBytes(), 250000u) << "the partial file stays";
  ::kill(first.pid, SIGKILL);
  platform::testing::finishProgram(first);
  auto removed = run({"model", "remove", repo});
  EXPECT_EQ(WEXITSTATUS(removed.status), 0) << removed.output;
  EXPECT_FALSE(fs::exists(repoFolder()));
}

// On a 256 kB tmpfs the 600 kB model is refused before it starts, with the figures.
TEST_F(ModelCommandTest, AFullDiskIsRefusedWithItsFigures) {
  fs::create_directories(home());
  const std::vector<std::string> smallDisk = {"unshare", "-rm", "sh", "-c",
                                              "mount -t tmpfs -o size=256k tamsel-test \"$0\" && exec \"$@\"",
                                              home().string()};
  if (platform::testing::runProgram({"unshare", "-rm", "true"}).status != 0)
    GTEST_SKIP() << "no user and mount namespace here for a small tmpfs";
  auto fetched = run({"model", "fetch", repo}, smallDisk);
  EXPECT_EQ(WEXITSTATUS(fetched.status), 1) << fetched.output;
  // The pack's room is on another disk here, so the words give both figures.
  EXPECT_NE(fetched.output.find("Tamsel model fetch: not enough disk space for " + repo + ": its download needs 600 kB in " +
                                (home() / "hub").string() + ", which has 262 kB free, and its pack "),
            std::string::npos)
      << fetched.output;
}

// The command is in the program's usage and answers its own, for --help (status 0) and for wrong words (2).
// A folder that transformers 5's own class saved (tools/published_checkpoint.py --form native: its names,
// its config.json with the rotary base under rope_parameters, tokenizer.json alone) at the published
// sizes' shapes is made the size's pack and chosen, as the published form is.
TEST_F(ModelCommandTest, UseInstallsTheTransformersNativeFormAtThePublishedShapes) {
  std::vector<std::pair<std::string, std::string>> sizes = {{"0.6B", "qwen3-asr-0.6b"}, {"1.7B", "qwen3-asr-1.7b"}};
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // Under a sanitizer the 1.7B's full-size towers cost minutes and several times their memory to convert
  // (under ThreadSanitizer the command ended without its pack); the plain build converts both sizes, and
  // the 0.6B's takes the same road.
  sizes.pop_back();
#endif
  for (const auto& [size, architecture] : sizes) {
    SCOPED_TRACE(size);
    const fs::path cache = folder_.path() / ("native-" + size);
    const std::string command = std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("tools/published_checkpoint.py") +
                                "' '" + cache.string() + "' --form native --values holes --size " + size + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto snapshot = *fs::directory_iterator(cache / "hub" / ("models--Qwen--Qwen3-ASR-" + size) / "snapshots");
    auto used = run({"model", "use", snapshot.path().string()});
    EXPECT_EQ(WEXITSTATUS(used.status), 0) << used.output;
    EXPECT_NE(used.output.find("Made the pack "), std::string::npos) << used.output;
    EXPECT_NE(used.output.find(" (" + architecture + ")."), std::string::npos) << used.output;
    EXPECT_NE(used.output.find("Tamsel dictates with it from its next start."), std::string::npos) << used.output;
  }
  EXPECT_EQ(packs().size(), sizes.size());
}

TEST_F(ModelCommandTest, ItsUsage) {
  const auto whole = run({"--help"});
  EXPECT_NE(whole.output.find("\n  model fetch [NAME] | use DIR | list | remove NAME [--with-pack]\n"), std::string::npos) << whole.output;
  const auto help = run({"model", "--help"});
  EXPECT_EQ(WEXITSTATUS(help.status), 0);
  EXPECT_TRUE(help.output.starts_with("usage: Tamsel model fetch [NAME] | use DIR | list | remove NAME [--with-pack]\n")) << help.output;
  const auto wrong = run({"model", "download"});
  EXPECT_EQ(WEXITSTATUS(wrong.status), 2);
  EXPECT_EQ(wrong.output, help.output);
}

TEST_F(ModelCommandTest, TheRefusalInWords) {
  stand_->script(R"({"refuse": ["Qwen/Qwen3-ASR-0.6B"]})");
  auto fetched = run({"model", "fetch"});
  EXPECT_EQ(WEXITSTATUS(fetched.status), 1);
  EXPECT_NE(fetched.output.find("Tamsel model fetch: the model hub refused Qwen/Qwen3-ASR-0.6B (403): the hub at " +
                                stand_->endpoint() + " does not serve it to this machine"),
            std::string::npos)
      << fetched.output;
}

}  // namespace
}  // namespace tamsel::app
