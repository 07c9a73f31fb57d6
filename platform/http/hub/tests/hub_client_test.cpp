#include "platform/http/hub/hub_client.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/async/task.h"
#include "platform/http/testing/hub_stand_in.h"
#include "platform/http/testing/https_test_server.h"
#include "platform/os/clock.h"
#include "platform/os/crypto.h"
#include "platform/testing/small_disk.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::hub {
namespace {

namespace fs = std::filesystem;
using testing::HubStandIn;
using testing::TempFolder;

const std::string repo = "tamsel-test/tiny-asr";
constexpr std::size_t weightBytes = 600 * 1024;

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The repository's files: two small ones (git blob ids) and a large one in a sub-folder (sha256).
void writeRepository(const fs::path& root) {
  fs::create_directories(root / repo / "weights");
  std::ofstream(root / repo / "config.json") << R"({"model_type": "qwen3_asr"})";
  std::ofstream(root / repo / "vocab.json") << R"({"hello": 0, "world": 1})";
  std::string weights(weightBytes, '\0');
  std::mt19937 random(7);
  for (auto& byte : weights) byte = static_cast<char>(random());
  std::ofstream(root / repo / "weights" / "model.safetensors", std::ios::binary) << weights;
}

class HubClientTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    setenv("NO_PROXY", "*", 1);
    setenv("no_proxy", "*", 1);
    writeRepository(folder_.path() / "repos");
    fs::create_directories(folder_.path() / "server");
    stand_ = std::make_unique<HubStandIn>(HubStandIn::Options{.root = folder_.path() / "repos",
                                                              .folder = folder_.path() / "server",
                                                              .redirect = GetParam()});
  }

  HubEnvironment environment(bool offline = false) const {
    HubEnvironment made;
    made.endpoint = stand_->endpoint();
    made.cache = folder_.path() / "home" / "hub";
    made.token = "hf_test_token";
    made.offline = offline;
    return made;
  }

  HubClient::Options options(int attempts = 3) const {
    return {.attempts = attempts, .firstPause = std::chrono::milliseconds(20), .caFile = stand_->caFile()};
  }

  std::expected<fs::path, HubError> fetch(HubClient& client, HubCallbacks callbacks = {}) {
    return async::spawn(async::Executor::pool(), client.fetch(repo, "main", {}, std::move(callbacks))).wait();
  }

  // The resolve and content-host requests, with their Range and Authorization headers.
  struct FileRequest {
    std::string path;
    std::string range;
    bool authorized = false;
  };
  std::vector<FileRequest> fileRequests() const {
    std::vector<FileRequest> found;
    for (const auto& line : stand_->requests()) {
      auto entry = nlohmann::json::parse(line);
      std::string path = entry["path"];
      if (path.starts_with("/api/")) continue;
      FileRequest request{path, "", false};
      for (const auto& header : entry["headers"]) {
        if (header[0] == "Range") request.range = header[1];
        if (header[0] == "Authorization") request.authorized = true;
      }
      found.push_back(request);
    }
    return found;
  }

  void expectWholeSnapshot(const fs::path& snapshot) const {
    for (std::string file : {"config.json", "vocab.json", "weights/model.safetensors"}) {
      SCOPED_TRACE(file);
      ASSERT_TRUE(fs::is_symlink(snapshot / file));
      EXPECT_TRUE(fs::read_symlink(snapshot / file).is_relative());
      EXPECT_EQ(fileText(snapshot / file), fileText(folder_.path() / "repos" / repo / file));
    }
  }

  TempFolder folder_{"hub-client"};
  std::unique_ptr<HubStandIn> stand_;
  Clock& clock_ = Clock::monotonic();
  HttpClient http_{clock_};
};

// The whole road in both answer forms: the files in blobs named by their etags, the snapshot of
// relative links, refs/main, progress up to the total, and the token only to the hub's own host.
TEST_P(HubClientTest, DownloadsIntoTheStandardLayout) {
  HubClient client(http_, environment(), clock_, options());
  std::atomic<std::uint64_t> lastDone{0}, lastTotal{0};
  auto snapshot = fetch(client, {.progress = [&](const HubProgress& p) { lastDone = p.done, lastTotal = p.total; }});
  ASSERT_TRUE(snapshot) << snapshot.error().userText();
  expectWholeSnapshot(*snapshot);
  const auto commit = snapshot->filename().string();
  EXPECT_EQ(fileText(client.cache().repoFolder(repo) / "refs" / "main"), commit);
  EXPECT_EQ(lastTotal.load(), lastDone.load());
  EXPECT_GT(lastTotal.load(), weightBytes);
  for (const auto& request : fileRequests()) {
    SCOPED_TRACE(request.path);
    EXPECT_EQ(request.authorized, !request.path.starts_with("/cdn/"));
  }
  EXPECT_EQ(fileRequests().size(), GetParam() ? 4u : 3u);  // the redirect's second request

  // A second fetch finds every blob and sends no file request.
  auto again = fetch(client);
  ASSERT_TRUE(again) << again.error().userText();
  EXPECT_EQ(fileRequests().size(), GetParam() ? 4u : 3u);
}

// A tree in pages (as the hub sends one of many files): every page is read, following the Link header.
TEST_P(HubClientTest, TheTreeIsReadPageByPage) {
  stand_->script(R"({"tree_page": 1})");
  HubClient client(http_, environment(), clock_, options());
  auto listed = async::spawn(async::Executor::pool(), client.list(repo, "main")).wait();
  ASSERT_TRUE(listed) << listed.error().userText();
  std::vector<std::string> paths;
  for (const auto& file : listed->files) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"config.json", "vocab.json", "weights/model.safetensors"}));
}

// A file listed on one page and again on a later one: the whole list is refused, naming it.
TEST_P(HubClientTest, AFileListedTwiceAcrossPagesIsRefused) {
  stand_->script(R"({"tree_page": 2, "tree_twice": true})");
  HubClient client(http_, environment(), clock_, options());
  auto listed = async::spawn(async::Executor::pool(), client.list(repo, "main")).wait();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, HubErrorKind::badAnswer);
  EXPECT_EQ(listed.error().detail, "file list: \"config.json\" is listed twice");
}

// A connection cut mid-file: the next request asks for the rest, and the blob is whole.
TEST_P(HubClientTest, ACutTransferResumesWithARange) {
  stand_->script(R"({"cut": {"weights/model.safetensors": 200000}})");
  HubClient client(http_, environment(), clock_, options(1));
  auto snapshot = fetch(client);
  ASSERT_TRUE(snapshot) << snapshot.error().userText();
  expectWholeSnapshot(*snapshot);
  auto requests = fileRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().range, "bytes=200000-");
}

// Cancelled mid-file (a stalled server), the partial blob stays and no snapshot is linked; the next
// fetch resumes from it.
TEST_P(HubClientTest, ACancelKeepsThePartialFileForTheNextFetch) {
  stand_->script(R"({"stall": {"weights/model.safetensors": 300000}})");
  HubClient client(http_, environment(), clock_, options());
  std::atomic<std::uint64_t> done{0};
  auto task = async::spawn(async::Executor::pool(),
                           client.fetch(repo, "main", {}, {.progress = [&](const HubProgress& p) { done = p.done; }}));
  while (done.load() < 300000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  task.cancel();
  auto cancelled = task.wait();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, HubErrorKind::cancelled);
  EXPECT_FALSE(fs::exists(client.cache().repoFolder(repo) / "snapshots"));
  bool partial = false;
  for (const auto& blob : fs::directory_iterator(client.cache().repoFolder(repo) / "blobs"))
    partial = partial || (blob.path().extension() == ".incomplete" && fs::file_size(blob.path()) == 300000);
  EXPECT_TRUE(partial);

  auto snapshot = fetch(client);
  ASSERT_TRUE(snapshot) << snapshot.error().userText();
  expectWholeSnapshot(*snapshot);
  EXPECT_EQ(fileRequests().back().range, "bytes=300000-");
}

// Bytes that do not match their digest: refused and fetched once more; damaged twice, the error says
// so and nothing damaged stays in the cache.
TEST_P(HubClientTest, ADamagedBlobIsFetchedOnceMoreThenRefused) {
  stand_->script(R"({"corrupt": {"weights/model.safetensors": 1, "config.json": 2}})");
  HubClient client(http_, environment(), clock_, options());
  auto snapshot = fetch(client);
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().kind, HubErrorKind::checksum);
  EXPECT_NE(snapshot.error().userText().find("arrived damaged twice (config.json: its git blob id is "), std::string::npos)
      << snapshot.error().userText();
  EXPECT_FALSE(fs::exists(client.cache().repoFolder(repo) / "snapshots"));
  for (const auto& blob : fs::directory_iterator(client.cache().repoFolder(repo) / "blobs"))
    EXPECT_NE(blob.path().extension(), ".incomplete") << blob.path();

  auto second = fetch(client);  // config.json arrives whole now; the weights were refetched once the first time
  ASSERT_TRUE(second) << second.error().userText();
  expectWholeSnapshot(*second);
}

// Too little disk: refused before any file request, with the figures.
TEST_P(HubClientTest, TooLittleDiskIsRefusedBeforeTheDownload) {
  auto tight = options();
  tight.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(100'000); };
  HubClient client(http_, environment(), clock_, tight);
  auto snapshot = fetch(client);
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().kind, HubErrorKind::noSpace);
  EXPECT_EQ(snapshot.error().userText(),
            "not enough disk space for " + repo + ": it needs 614 kB in " + client.cache().root().string() +
                ", which has 100 kB free");
  EXPECT_TRUE(fileRequests().empty());
}

// The cache's disk fills up while a new revision downloads (another program took the space, after
// the free-space check): at the first blob it writes, or at its ref once every blob is in. The fetch
// fails once, naming the file and the full disk, with no retry; the snapshot in use and its ref stay
// whole; once space returns the next fetch finishes the download without a restart.
TEST_P(HubClientTest, AFullDiskFailsTheDownloadOnceKeepsTheCachedModelAndResumesWhenSpaceReturns) {
  fs::path disk;
  if (!testing::onASmallDisk("2m", disk)) return;
  auto onTheDisk = environment();
  onTheDisk.cache = disk / "hub";
  auto lying = options();
  lying.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(1ull << 40); };
  HubClient client(http_, onTheDisk, clock_, lying);
  auto inUse = fetch(client);
  ASSERT_TRUE(inUse) << inUse.error().userText();
  const auto refs = client.cache().repoFolder(repo) / "refs" / "main";

  struct Case {
    const char* when;
    const char* names;  // the file the failure names
  };
  for (const Case& c : {Case{"at the first blob", ".incomplete"}, Case{"at the ref", "/refs/.main"}}) {
    SCOPED_TRACE(c.when);
    const auto weights = fileText(*inUse / "weights" / "model.safetensors");
    std::ofstream(folder_.path() / "repos" / repo / "weights" / "model.safetensors", std::ios::app) << c.when;
    std::optional<fs::path> filler;
    HubCallbacks callbacks;
    if (std::string_view(c.when) == "at the first blob") {
      filler = testing::fillDisk(disk);
    } else {
      callbacks.progress = [&](const HubProgress& p) {
        if (p.done == p.total && !filler) filler = testing::fillDisk(disk);
      };
    }
    const auto requestsBefore = fileRequests().size();
    auto full = fetch(client, callbacks);
    ASSERT_FALSE(full) << "a download on a full disk succeeded";
    EXPECT_EQ(full.error().kind, HubErrorKind::files) << full.error().description();
    EXPECT_NE(full.error().userText().find(c.names), std::string::npos) << full.error().userText();
    EXPECT_TRUE(full.error().userText().ends_with(": No space left on device")) << full.error().userText();
    EXPECT_LE(fileRequests().size(), requestsBefore + 2) << "retried on a full disk";
    EXPECT_EQ(fileText(*inUse / "weights" / "model.safetensors"), weights);
    EXPECT_EQ(fileText(refs), inUse->filename().string());
    for (const auto& entry : fs::directory_iterator(refs.parent_path()))
      EXPECT_EQ(entry.path(), refs) << "left in refs/";

    ASSERT_TRUE(filler);
    fs::remove(*filler);
    auto again = fetch(client);
    ASSERT_TRUE(again) << again.error().userText();
    expectWholeSnapshot(*again);
    EXPECT_EQ(fileText(refs), again->filename().string());
    inUse = again;
  }
}

// Offline, the cached snapshot comes back with no request; without one the error says where it looked.
TEST_P(HubClientTest, OfflineUsesTheCacheWithoutARequest) {
  HubClient missing(http_, environment(true), clock_, options());
  auto none = fetch(missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, HubErrorKind::offlineMissing);

  HubClient online(http_, environment(), clock_, options());
  auto snapshot = fetch(online);
  ASSERT_TRUE(snapshot) << snapshot.error().userText();
  const auto before = stand_->requests().size();
  HubClient offline(http_, environment(true), clock_, options());
  auto cached = fetch(offline);
  ASSERT_TRUE(cached) << cached.error().userText();
  EXPECT_EQ(*cached, *snapshot);
  EXPECT_EQ(stand_->requests().size(), before);
}

// Two writers of one cache: the second waits on the blob's lock while the first holds it, then takes
// the partial file over from where the first stopped.
TEST_P(HubClientTest, ASecondWriterWaitsForTheFirst) {
  stand_->script(R"({"stall": {"weights/model.safetensors": 250000}})");
  HubClient first(http_, environment(), clock_, options());
  HubClient second(http_, environment(), clock_, options());
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> waited{false};
  auto holder = async::spawn(async::Executor::pool(),
                             first.fetch(repo, "main", {}, {.progress = [&](const HubProgress& p) { done = p.done; }}));
  while (done.load() < 250000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto waiter = async::spawn(async::Executor::pool(),
                             second.fetch(repo, "main", {}, {.waiting = [&](bool on) { waited = waited || on; }}));
  while (!waited.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  holder.cancel();
  ASSERT_FALSE(holder.wait());
  auto snapshot = waiter.wait();
  ASSERT_TRUE(snapshot) << snapshot.error().userText();
  expectWholeSnapshot(*snapshot);
  EXPECT_EQ(fileRequests().back().range, "bytes=250000-");
}

// Fetches of one model at once all end with the same whole snapshot: none renames another's links.
TEST_P(HubClientTest, FetchesAtOnceShareTheSnapshot) {
  std::vector<std::unique_ptr<HubClient>> clients;
  std::vector<async::Task<std::expected<fs::path, HubError>>> tasks;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<HubClient>(http_, environment(), clock_, options()));
    tasks.push_back(async::spawn(async::Executor::pool(), clients.back()->fetch(repo, "main", {}, {})));
  }
  std::optional<fs::path> first;
  for (auto& task : tasks) {
    auto snapshot = task.wait();
    ASSERT_TRUE(snapshot) << snapshot.error().userText();
    if (first) {
      EXPECT_EQ(*snapshot, *first);
    }
    first = *snapshot;
  }
  expectWholeSnapshot(*first);
  for (const auto& entry : fs::recursive_directory_iterator(clients[0]->cache().repoFolder(repo)))
    EXPECT_EQ(entry.path().filename().string().find(".tamsel-"), std::string::npos) << entry.path();
}

TEST_P(HubClientTest, RefusalsAndMissingModelsInWords) {
  stand_->script(R"({"refuse": ["Qwen/Qwen3-ASR-0.6B"]})");
  HubClient client(http_, environment(), clock_, options());
  auto refused = async::spawn(async::Executor::pool(), client.fetch("Qwen/Qwen3-ASR-0.6B", "main", {}, {})).wait();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().userText(),
            "the model hub refused Qwen/Qwen3-ASR-0.6B (403): the hub at " + stand_->endpoint() +
" does not serve it to this machine. Sign in with an access token or choose another hub in Settings → "
                "Pack and mods (\"Access token\", \"Model hub\"), or use a model folder");
  auto missing = async::spawn(async::Executor::pool(), client.fetch("nobody/nothing", "main", {}, {})).wait();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, HubErrorKind::notFound);
  EXPECT_EQ(missing.error().userText(), "the model hub at " + stand_->endpoint() +
                                            " has no model nobody/nothing (404): check the model's name, or choose a model folder");
}

TEST_P(HubClientTest, NoNetworkInWords) {
  auto environmentWithoutHub = environment();
  environmentWithoutHub.endpoint = "https://127.0.0.1:1";
  HubClient client(http_, environmentWithoutHub, clock_, options(2));
  auto snapshot = fetch(client);
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().kind, HubErrorKind::network);
  EXPECT_TRUE(snapshot.error().userText().starts_with("the model hub at https://127.0.0.1:1 can't be reached: "))
      << snapshot.error().userText();

  // With the model in the cache, the hub out of reach leaves it in use.
  HubClient online(http_, environment(), clock_, options());
  auto downloaded = fetch(online);
  ASSERT_TRUE(downloaded) << downloaded.error().userText();
  auto cached = fetch(client);
  ASSERT_TRUE(cached) << cached.error().userText();
  EXPECT_EQ(*cached, *downloaded);
}

// The hub's own client takes the same blob lock: while Tamsel holds a file it waits rather than write
// the same partial file, then resumes from what Tamsel left.
TEST_P(HubClientTest, TheHubsOwnClientWaitsForTamselsLock) {
  auto python = testing::hubPython();
  if (!python) GTEST_SKIP() << "no Python with huggingface_hub (scripts/setup makes $TAMSEL_TEST_DATA/hub-venv)";
  stand_->script(R"({"stall": {"weights/model.safetensors": 250000}})");
  HubClient client(http_, environment(), clock_, options());
  std::atomic<std::uint64_t> done{0};
  auto holder = async::spawn(async::Executor::pool(),
                             client.fetch(repo, "main", {}, {.progress = [&](const HubProgress& p) { done = p.done; }}));
  while (done.load() < 250000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto theirs = testing::startProgram(
      {*python, testing::sourcePath("platform/http/testing/hub_cache_check.py"), "download", client.cache().root().string(), repo},
      {"HF_ENDPOINT=" + stand_->endpoint(), "REQUESTS_CA_BUNDLE=" + stand_->caFile().string(), "HF_HUB_DISABLE_XET=1",
       "HF_HUB_DISABLE_TELEMETRY=1", "HF_TOKEN=", "NO_PROXY=*", "no_proxy=*"});
  // The GETs that the weights' bytes answer: on the content host after a redirect, else in place.
  auto weightGets = [&] {
    const char* content = GetParam() ? "/cdn/" : "model.safetensors";
    return std::ranges::count_if(stand_->requests(), [content](const std::string& line) {
      return line.starts_with("{\"method\": \"GET\"") && line.find(content) != std::string::npos;
    });
  };
  auto theirHead = [&] {
    return std::ranges::any_of(stand_->requests(), [](const std::string& line) {
      return line.starts_with("{\"method\": \"HEAD\"") && line.find("model.safetensors") != std::string::npos;
    });
  };
  while (!theirHead()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // time to write beside Tamsel, were it not waiting
  EXPECT_EQ(weightGets(), 1);
  holder.cancel();
  ASSERT_FALSE(holder.wait());
  auto finished = testing::finishProgram(theirs);
  ASSERT_EQ(WEXITSTATUS(finished.status), 0) << finished.output;
  EXPECT_EQ(fileRequests().back().range, "bytes=250000-");
  expectWholeSnapshot(fs::path(finished.output.substr(0, finished.output.find('\n'))));
}

// The hub's own client reads offline what Tamsel wrote (the same files, digests and refs, no
// warning from its cache scan), and Tamsel takes over, offline and without a file request, what the
// hub's own client downloaded.
TEST_P(HubClientTest, TheCacheIsSharedBothWaysWithTheHubsOwnClient) {
  auto python = testing::hubPython();
  if (!python) GTEST_SKIP() << "no Python with huggingface_hub (scripts/setup makes $TAMSEL_TEST_DATA/hub-venv)";
  HubClient client(http_, environment(), clock_, options());
  auto snapshot = fetch(client);
  ASSERT_TRUE(snapshot) << snapshot.error().userText();
  auto read = testing::runHubCacheCheck(*python, {"read", client.cache().root().string(), repo});
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_TRUE(read.output.starts_with(snapshot->string() + "\n")) << read.output;
  std::uint64_t bytes = 0;
  for (std::string file : {"config.json", "vocab.json", "weights/model.safetensors"}) {
    auto digest = sha256OfFile(folder_.path() / "repos" / repo / file);
    ASSERT_TRUE(digest);
    EXPECT_NE(read.output.find(file + " " + hexText(*digest) + "\n"), std::string::npos) << file << "\n" << read.output;
    bytes += fs::file_size(folder_.path() / "repos" / repo / file);
  }
  EXPECT_NE(read.output.find("repo " + repo + " files 3 size "), std::string::npos) << read.output;
  EXPECT_NE(read.output.find(" refs main\n"), std::string::npos) << read.output;
  EXPECT_EQ(read.output.find("warning"), std::string::npos) << read.output;

  const auto theirs = folder_.path() / "theirs";
  auto downloaded = testing::runHubCacheCheck(
      *python, {"download", theirs.string(), repo},
      {"HF_ENDPOINT=" + stand_->endpoint(), "REQUESTS_CA_BUNDLE=" + stand_->caFile().string(),
       "CURL_CA_BUNDLE=" + stand_->caFile().string(), "HF_HUB_DISABLE_XET=1", "HF_HUB_DISABLE_TELEMETRY=1",
       "HF_TOKEN=", "NO_PROXY=*", "no_proxy=*"});
  ASSERT_EQ(downloaded.status, 0) << downloaded.output;
  auto onTheirs = environment();
  onTheirs.cache = theirs;
  onTheirs.offline = true;
  HubClient offline(http_, onTheirs, clock_, options());
  auto cached = fetch(offline);
  ASSERT_TRUE(cached) << cached.error().userText();
  expectWholeSnapshot(*cached);
  const auto fileRequestsBefore = fileRequests().size();
  onTheirs.offline = false;
  HubClient online(http_, onTheirs, clock_, options());
  auto again = fetch(online);
  ASSERT_TRUE(again) << again.error().userText();
  EXPECT_EQ(*again, *cached);
  EXPECT_EQ(fileRequests().size(), fileRequestsBefore);
}

// A hub on this computer over plain http (the "Model hub" row takes one): the whole road, its content
// host on this computer too; an answer that leads off this computer in the clear is not followed.
TEST_P(HubClientTest, PlainHttpOnThisComputerDownloadsAndGoesNoFurtherInTheClear) {
  fs::create_directories(folder_.path() / "plain-server");
  HubStandIn plain({.root = folder_.path() / "repos", .folder = folder_.path() / "plain-server", .redirect = GetParam(),
                    .plain = true});
  auto onThisComputer = environment();
  onThisComputer.endpoint = plain.endpoint();
  HubClient client(http_, onThisComputer, clock_, options());
  auto snapshot = fetch(client);
  ASSERT_TRUE(snapshot) << snapshot.error().userText();
  expectWholeSnapshot(*snapshot);

  std::ofstream(folder_.path() / "repos" / repo / "weights" / "model.safetensors", std::ios::app) << "a new revision";
  plain.script(R"({"redirect": {"weights/model.safetensors": "http://192.0.2.1/weights"}})");
  auto off = fetch(client);
  ASSERT_FALSE(off) << "followed to " << *off;
  EXPECT_EQ(off.error().kind, HubErrorKind::insecureRedirect) << off.error().description();
  EXPECT_EQ(off.error().location, "http://192.0.2.1/weights");
  EXPECT_EQ(client.cache().cachedSnapshot(repo, "main"), *snapshot);
}

// What a hostile or broken hub may answer, each against a model already in use: the fetch ends at
// once (no pause for a retry: the client's clock never moves unless the case moves it), in its own
// words; nothing is written outside the cache; the model in use and its ref stay whole; what can
// resume (a stalled transfer) resumes on the next fetch.
TEST_P(HubClientTest, HostileAnswersEndAtOnceInWordsAndLoseNothing) {
  const std::string weightsPath = "weights/model.safetensors";
  const auto weightsFile = folder_.path() / "repos" / repo / weightsPath;
  const auto firstWeights = fileText(weightsFile);
  const auto otherCertificate = testing::TestCertificate::make(folder_.path(), "other", "IP:127.0.0.1,DNS:localhost");
  const auto packs = folder_.path() / "packs";
  fs::create_directories(packs);
  struct Case {
    const char* name;
    std::string script = "{}";
    std::function<void(HubEnvironment&, HubClient::Options&, std::uint64_t newWeights)> set = {};
    std::optional<HubErrorKind> kind;  // none: the fetch succeeds
    std::string words = {};            // in the user's text
    bool trickle = false;              // the client's clock moves past the rate window meanwhile
    bool empty = false;                // the new revision adds an empty file
    bool cacheKept = false;            // refused before anything is written: the cache as it was
    bool notTheHubs = false;           // the words do not send the user to the hub's address
  };
  const std::string address = stand_->endpoint();
  // A host of its own certificate, which the client does not trust, for a redirect to lead to.
  fs::create_directories(folder_.path() / "untrusted");
  testing::HttpsTestServer untrustedHost({.root = folder_.path() / "untrusted", .folder = folder_.path() / "untrusted"});
  std::string deepShown;  // the refusal shows a path's first 60 characters
  for (int piece = 0; piece < 30; ++piece) deepShown += "d/";
  const Case cases[] = {
      {.name = "untrusted certificate",
       .set = [&](HubEnvironment&, HubClient::Options& o, std::uint64_t) { o.caFile = otherCertificate.certificate; },
       .kind = HubErrorKind::untrusted,
       .words = "Tamsel did not download " + repo + " from the model hub at " + address +
                ": the server's certificate is not trusted ("},
      {.name = "redirect to file:",
       .script = R"({"redirect": {"weights/model.safetensors": "file:///etc/passwd"}})",
       .kind = HubErrorKind::insecureRedirect,
       .words = "sent the download of weights/model.safetensors on to file:///etc/passwd, which is not an https address"},
      {.name = "redirect to ftp:",
       .script = R"({"redirect": {"weights/model.safetensors": "ftp://127.0.0.1/weights?grant=secret"}})",
       .kind = HubErrorKind::insecureRedirect,
       .words = "on to ftp://127.0.0.1/weights, which is not an https address; Tamsel does not follow it there"},
      {.name = "redirect to http: on this computer",
       .script = R"({"redirect": {"weights/model.safetensors": "http://127.0.0.1:1/weights"}})",
       .kind = HubErrorKind::insecureRedirect,
       .words = "on to http://127.0.0.1:1/weights, which is not an https address"},
      {.name = "file list redirected to http:",
       .script = R"({"tree_redirect": "http://user:pass@example.org/tree"})",
       .kind = HubErrorKind::insecureRedirect,
       .words = "sent the download of the file list of " + repo + " on to http://example.org/tree, which is not"},
      {.name = "huge list",
       .script = R"({"tree_extra": 1001})",
       .set = [](HubEnvironment&, HubClient::Options& o, std::uint64_t) { o.maxFiles = 1000; },
       .kind = HubErrorKind::tooManyFiles,
       .words = "lists more than 1000 files for " + repo + ", more than any model needs; Tamsel stopped reading the list "
                "and wrote nothing of it",
       .cacheKept = true},
      {.name = "deep paths",
       .script = R"({"tree_deep": [500, 3]})",
       .kind = HubErrorKind::tooManyFiles,
       .words = "lists a file 500 folders deep (" + deepShown + "…), past the bound of 8, for " + repo +
                ", more than any model needs",
       .cacheKept = true},
      {.name = "many folders",
       .script = R"({"tree_folders": 2001})",
       .kind = HubErrorKind::tooManyFiles,
       .words = "lists files in more than 2000 folders for " + repo,
       .cacheKept = true},
      {.name = "many empty entries",
       .script = R"({"tree_empty": 20001})",
       .kind = HubErrorKind::tooManyFiles,
       .words = "lists more than 20000 files for " + repo,
       .cacheKept = true},
      {.name = "a file under a file",
       .script = R"({"tree_under": "config.json"})",
       .kind = HubErrorKind::badAnswer,
       .words = "cannot read for " + repo + ": file list: \"config.json\" is a file and a folder",
       .cacheKept = true},
      {.name = "list cut at the page limit",
       .script = R"({"tree_page": 1, "tree_extra": 200})",
       .kind = HubErrorKind::tooManyFiles,
       .words = "lists more than 100 pages of files (100 entries read) for " + repo,
       .cacheKept = true},
      {.name = "trickled revision answer",
       .script = R"({"revision_trickle": 10})",
       .set = [](HubEnvironment&, HubClient::Options& o, std::uint64_t) { o.leastBytesPerSecond = 0; },  // the deadline's alone
       .kind = HubErrorKind::stalled,
       .words = "stalled (the answer for " + address + "/api/models/" + repo + "/revision/main did not end within 120 s, after ",
       .trickle = true,
       .cacheKept = true},
      {.name = "redirect to an untrusted host",
       .script = R"({"redirect": {"weights/model.safetensors": ")" + untrustedHost.url("/weights", "localhost") + R"("}})",
       .kind = HubErrorKind::untrusted,
       .words = "Tamsel did not download " + repo + ": the model hub at " + address +
                " sent the download of weights/model.safetensors on to " + untrustedHost.url("", "localhost") +
                ", whose certificate this computer does not trust: the server's certificate is not trusted (",
       .notTheHubs = true},
      {.name = "file list redirected to an untrusted host",
       .script = R"({"tree_redirect": ")" + untrustedHost.url("/tree", "localhost") + R"("})",
       .kind = HubErrorKind::untrusted,
       .words = "the model hub at " + address + " sent the download of the file list of " + repo + " on to " +
                untrustedHost.url("", "localhost") + ", whose certificate this computer does not trust: ",
       .cacheKept = true,
       .notTheHubs = true},
      {.name = "trickle",
       .script = R"({"trickle": {"weights/model.safetensors": 1000}})",
       .kind = HubErrorKind::stalled,
       .words = "stalled (weights/model.safetensors came at less than 1.0 kB a second for 60 s); it resumes where it "
                "stopped when you try again",
       .trickle = true},
      {.name = "list past its bytes in pages",
       .script = R"({"tree_page": 1})",
       .set = [](HubEnvironment&, HubClient::Options& o, std::uint64_t) { o.maxListBytes = 250; },
       .kind = HubErrorKind::badAnswer,
       .words = "gave an answer Tamsel cannot read for " + repo + ": the file list passes 250 bytes"},
      {.name = "a byte an answer",
       .script = R"({"dribble": {"weights/model.safetensors": 1}})",
       .set = [](HubEnvironment& e, HubClient::Options&, std::uint64_t) { e.downloadTimeout = std::chrono::milliseconds(200); },
       .kind = HubErrorKind::stalled,
       .words = "stalled (weights/model.safetensors came at less than 1.0 kB a second for 60 s)",
       .trickle = true},
      {.name = "trickling list",
       .script = R"({"tree_trickle": 10})",
       .kind = HubErrorKind::stalled,
       .words = "stalled (the answer for " + address + "/api/models/" + repo + "/tree/",
       .trickle = true},
      {.name = "empty file", .kind = std::nullopt, .empty = true},
      {.name = "oversized file",
       .set = [](HubEnvironment&, HubClient::Options& o, std::uint64_t) {
         o.fileLimit = [](const HubFile& f) { return f.path == "weights/model.safetensors" ? std::optional<std::uint64_t>(500'000) : std::nullopt; };
       },
       .kind = HubErrorKind::tooLarge,
       .words = "lists weights/model.safetensors of " + repo + " at 614 kB, larger than the 500 kB Tamsel reads of such a "
                "file; it was not downloaded"},
      {.name = "short disk for the pack",
       .set = [&](HubEnvironment&, HubClient::Options& o, std::uint64_t newWeights) {
         o.freeSpace = [newWeights](const fs::path&) { return std::optional<std::uint64_t>(newWeights + 100'000); };
         o.later = [&](const HubListing&, const std::vector<HubFile>&) { return HubClient::LaterSpace{"its pack", packs, 500'000}; };
       },
       .kind = HubErrorKind::noSpace,
       .words = "its download needs 614 kB in " + (folder_.path() / "short disk for the pack" / "hub").string() +
                " and its pack 500 kB in " + packs.string() + ", on one disk which has 714 kB free"},
      {.name = "401 to the token",
       .script = R"({"token": "hf_another_token"})",
       .kind = HubErrorKind::tokenRefused,
       .words = "the model hub at " + address + " did not accept the access token for " + repo + " (401)"},
      {.name = "401 without a token",
       .script = R"({"token": "hf_another_token"})",
       .set = [](HubEnvironment& e, HubClient::Options&, std::uint64_t) { e.token.reset(); },
       .kind = HubErrorKind::refused,
       .words = "the model hub refused " + repo + " (401): the hub at " + address + " does not serve it to this machine. Sign in"},
  };
  // Every path under a folder but the lock files (a fetch takes the repository's lock).
  auto pathsUnder = [](const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const auto relative = fs::relative(entry.path(), root).string();
      if (relative.find(".locks") == std::string::npos) found.push_back(relative);
    }
    std::ranges::sort(found);
    return found;
  };
  // Every path under the case folder but the caches and the stand-in's own.
  auto outsideTheCaches = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      const auto relative = fs::relative(entry.path(), folder_.path()).string();
      if (relative.starts_with("repos") || relative.starts_with("server") || relative.find("/hub") != std::string::npos) continue;
      found.push_back(relative);
    }
    std::ranges::sort(found);
    return found;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stand_->script("{}");
    std::ofstream(weightsFile, std::ios::binary) << firstWeights;
    auto env = environment();
    env.cache = folder_.path() / c.name / "hub";
    HubClient inUseClient(http_, env, clock_, options());
    auto inUse = fetch(inUseClient);
    ASSERT_TRUE(inUse) << inUse.error().userText();
    const auto inUseWeights = fileText(*inUse / weightsPath);
    const auto ref = inUseClient.cache().repoFolder(repo) / "refs" / "main";

    // The new revision: the weights changed (a blob to fetch), or an empty file added.
    if (c.empty) std::ofstream(folder_.path() / "repos" / repo / "empty.txt");
    else std::ofstream(weightsFile, std::ios::app | std::ios::binary) << c.name;
    const std::uint64_t newWeights = fs::file_size(weightsFile);
    stand_->script(c.script);
    platform::ManualClock manual;
    auto opts = options();
    if (c.set) c.set(env, opts, newWeights);
    HubClient client(http_, env, manual, opts);
    const auto before = outsideTheCaches();
    const auto cacheBefore = pathsUnder(env.cache);
    std::atomic<std::uint64_t> weightsDone{0};
    auto task = async::spawn(async::Executor::pool(), client.fetch(repo, "main", {}, {.progress = [&](const HubProgress& p) {
                               if (p.file == weightsPath) weightsDone = p.done - (p.total - newWeights);
                             }}));
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A trickle's window passes every 100 ms of the test's time (once its first bytes are in).
    auto lastAdvance = std::chrono::steady_clock::now();
    while (!task.isFinished() && std::chrono::steady_clock::now() < bound && manual.pendingWakes() == 0) {
      const bool firstBytesIn = std::string_view(c.name) != "trickle" || weightsDone.load() >= 1000;
      if (c.trickle && firstBytesIn && std::chrono::steady_clock::now() - lastAdvance > std::chrono::milliseconds(100)) {
        manual.advance(std::chrono::seconds(61));
        lastAdvance = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(manual.pendingWakes(), 0u) << "paused to try again";
    if (!task.isFinished()) {
      ADD_FAILURE() << "the fetch did not end";
      task.cancel();
    }
    auto outcome = task.wait();
    if (!c.kind) {
      ASSERT_TRUE(outcome) << outcome.error().userText();
      expectWholeSnapshot(*outcome);
      EXPECT_EQ(fileText(*outcome / "empty.txt"), "");
      EXPECT_EQ(fileText(ref), outcome->filename().string());
      fs::remove(folder_.path() / "repos" / repo / "empty.txt");
      continue;
    }
    ASSERT_FALSE(outcome) << "fetched " << *outcome;
    EXPECT_EQ(outcome.error().kind, *c.kind) << outcome.error().description();
    EXPECT_NE(outcome.error().userText().find(c.words), std::string::npos) << outcome.error().userText();
    EXPECT_EQ(outsideTheCaches(), before);
    if (c.cacheKept) {
      EXPECT_EQ(pathsUnder(env.cache), cacheBefore);
    }
    if (c.notTheHubs) {
      EXPECT_EQ(outcome.error().userText().find("Check the address"), std::string::npos);
    }
    EXPECT_EQ(fileText(*inUse / weightsPath), inUseWeights);
    EXPECT_EQ(fileText(ref), inUse->filename().string());
    EXPECT_EQ(client.cache().cachedSnapshot(repo, "main"), *inUse);
    if (std::string_view(c.name) == "trickle") {
      stand_->script("{}");
      auto resumed = fetch(client);
      ASSERT_TRUE(resumed) << resumed.error().userText();
      expectWholeSnapshot(*resumed);
      const auto range = fileRequests().back().range;
      ASSERT_TRUE(range.starts_with("bytes=")) << range;
      EXPECT_GE(std::stoull(range.substr(6)), 1000u) << range;
    }
  }
}

// A file that comes fast and then trickles ends one window after its fast bytes, as its words say
// ("less than 1.0 kB a second for 60 s"), not a window later: the window slides from its first byte
// to its last. The client's clock moves 10 s at a time, each step seen by a byte of the trickle (the
// second byte reported after the step was read after it: a chunk begins once the one before is told).
TEST_P(HubClientTest, AFastStartCarriesATrickleNoFurtherThanOneWindow) {
  const std::string weightsPath = "weights/model.safetensors";
  constexpr std::uint64_t fast = 300'000;  // five windows' worth of the least rate
  stand_->script(R"({"trickle": {"weights/model.safetensors": 300000}})");
  platform::ManualClock manual;
  HubClient client(http_, environment(), manual, options());
  std::atomic<std::uint64_t> weightsDone{0};
  auto task = async::spawn(async::Executor::pool(), client.fetch(repo, "main", {}, {.progress = [&](const HubProgress& p) {
                             if (p.file == weightsPath) weightsDone = p.done - (p.total - weightBytes);
                           }}));
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (weightsDone.load() < fast && !task.isFinished() && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GE(weightsDone.load(), fast);
  const auto started = manual.now();
  for (int step = 0; step < 30 && !task.isFinished(); ++step) {
    manual.advance(std::chrono::seconds(10));
    const auto seen = weightsDone.load();
    while (weightsDone.load() < seen + 2 && !task.isFinished() && std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(task.isFinished());
  auto outcome = task.wait();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, HubErrorKind::stalled) << outcome.error().description();
  EXPECT_NE(outcome.error().userText().find("came at less than 1.0 kB a second for 60 s"), std::string::npos);
  const auto ended = std::chrono::duration_cast<std::chrono::seconds>(manual.now() - started);
  EXPECT_GE(ended.count(), 60);
  EXPECT_LE(ended.count(), 70) << "the fast bytes carried the trickle past their window";
}

INSTANTIATE_TEST_SUITE_P(AnswerForms, HubClientTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "redirect" : "inPlace"; });

}  // namespace
}  // namespace tamsel::platform::hub
