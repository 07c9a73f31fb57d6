#include "engine/driver/dictation_corpus_uploader.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/async/task.h"
#include "platform/http/testing/https_test_server.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Outcome = DictationCorpusUploader::Outcome;
using Session = DictationCorpus::Session;
using platform::testing::HttpsTestServer;

constexpr const char* kKnownPath = "/v1/corpus/dictations/known";
std::string putPath(const std::string& escapedID) { return "/v1/corpus/campaigns/camp/dictations/" + escapedID; }

// What the server's log holds of a header value: Python reads header bytes as Latin-1.
std::string headerBytes(const std::string& logged) {
  std::string bytes;
  const auto* p = reinterpret_cast<const unsigned char*>(logged.data());
  for (size_t i = 0; i < logged.size();) {
    if (p[i] < 0x80) {
      bytes += logged[i++];
    } else {
      bytes += static_cast<char>(((p[i] & 0x1f) << 6) | (p[i + 1] & 0x3f));
      i += 2;
    }
  }
  return bytes;
}
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}
std::optional<std::string> header(const json& request, const std::string& name) {
  for (const auto& pair : request["headers"]) {
    if (pair[0] == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

class DictationCorpusUploaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("NO_PROXY", "*", 1);  // loopback only
    setenv("no_proxy", "*", 1);
  }

  // A recording folder with `seconds` of a tone and a finished journal.
  Session recording(const std::string& day, const std::string& name, double seconds = 1.0,
                    const std::string& transcript = "hello") {
    const fs::path folder = base_ / day / name;
    fs::create_directories(folder);
    const auto count = static_cast<int64_t>(seconds * 16000);
    std::vector<float> samples(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) samples[i] = 0.3f * std::sin(6.2831853f * 440.0f * i / 16000.0f);
    const auto head = DictationRecording::wavHeader(count);
    std::ofstream wav(folder / "audio.wav", std::ios::binary);
    wav.write(reinterpret_cast<const char*>(head.data()), head.size());
    wav.write(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    std::ofstream(folder / "events.jsonl") << json{{"kind", "session"}, {"t", 0}}.dump() << "\n"
                                           << json{{"kind", "inserted"}, {"text", transcript}}.dump() << "\n";
    const int64_t bytes = 44 + count * 4;
    return Session{.clientID = "dictation-" + name,
                   .directory = folder,
                   .day = day,
                   .recordedAt = DictationCorpus::recordedAt(name).value_or(DictationCorpus::Date{}),
                   .seconds = static_cast<double>(bytes - 44) / 4 / 16000,
                   .wavBytes = bytes,
                   .device = "desk"};
  }
  static std::string digest(const Session& session) {
    return DictationCorpus::sha256(DictationCorpus::opusMP4(session.directory / "audio.wav").value());
  }
  static int64_t encodedSize(const Session& session) {
    return static_cast<int64_t>(DictationCorpus::opusMP4(session.directory / "audio.wav").value().size());
  }

  // Starts the loopback service with answers by "METHOD /path", each a list used in order.
  void serve(const json& answers, bool plain = false) {
    const fs::path folder = folder_.path() / ("server-" + std::to_string(servers_++));
    fs::create_directories(folder / "files");
    std::ofstream(folder / "answers.json") << answers.dump();
    server_ = std::make_unique<HttpsTestServer>(HttpsTestServer::Options{
        .root = folder / "files", .folder = folder, .plain = plain, .answers = folder / "answers.json"});
  }
  static json answer(int status, const json& body) { return {{"status", status}, {"body", body.dump()}}; }
  static json answer(int status, const std::string& body) { return {{"status", status}, {"body", body}}; }

  std::unique_ptr<DictationCorpusUploader> uploader(std::string store = "", bool deleteAfterUpload = false) {
    if (store.empty()) store = server_->url("");
    return std::make_unique<DictationCorpusUploader>(
        store, "camp", "uploader-machine", deleteAfterUpload, client_,
        [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          log_.push_back(line);
        },
        server_ ? std::optional(server_->caFile()) : std::nullopt);
  }

  Outcome sync(DictationCorpusUploader& uploader, std::vector<Session> sessions) {
    auto progress = [this](int64_t done, int64_t of) {
      std::lock_guard lock(mutex_);
      progress_.emplace_back(done, of);
    };
    return platform::async::spawn(platform::async::Executor::pool(), uploader.sync(std::move(sessions), progress)).wait();
  }

  std::vector<json> requests() const {
    std::vector<json> out;
    for (const auto& line : server_->requests()) out.push_back(json::parse(line));
    return out;
  }
  static json marker(const Session& session) {
    std::ifstream in(session.directory / DictationCorpus::uploadedFile);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.empty() ? json() : json::parse(text);
  }

  platform::testing::TempFolder folder_{"corpus-upload"};
  fs::path base_ = folder_.path() / "recordings";
  int servers_ = 0;
  std::unique_ptr<HttpsTestServer> server_;
  platform::ManualClock clock_;  // no time-out ever comes due
  platform::HttpClient client_{clock_};
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<std::pair<int64_t, int64_t>> progress_;
};

TEST_F(DictationCorpusUploaderTest, KnownAsksInOrderedBatchesOfAThousandAndLaterEntriesWin) {
  serve({{std::string("POST ") + kKnownPath,
          {answer(200, json{{"known", {{"id-0", {{"status", "stored"}, {"sha256", "ab"}}}, {"id-1", {{"status", 3}}}}}}),
           answer(200, json{{"known", {{"id-1000", {{"status", "pending"}}}, {"id-0", {{"status", "kept"}}}}}}),
           answer(200, json{{"known", {{"id-2000", {{"status", "stored"}}}, {"id-2001", 5}}}})}}});
  std::vector<std::string> ids;
  for (int i = 0; i < 2500; ++i) ids.push_back("id-" + std::to_string(i));
  auto up = uploader();
  auto held = platform::async::spawn(platform::async::Executor::pool(), up->known(ids)).wait();
  ASSERT_TRUE(held) << held.error().description();
  using Known = DictationCorpusUploader::Known;
  EXPECT_EQ(*held, (std::map<std::string, Known>{{"id-0", {"kept", std::nullopt}},
                                                 {"id-1", {"", std::nullopt}},
                                                 {"id-1000", {"pending", std::nullopt}}}));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  const size_t sizes[] = {1000, 1000, 500};
  for (size_t i = 0; i < 3; ++i) {
    const auto body = json::parse(sent[i]["body"].get<std::string>());
    EXPECT_EQ(sent[i]["method"], "POST");
    EXPECT_EQ(sent[i]["path"], kKnownPath);
    EXPECT_EQ(body["campaign"], "camp");
    ASSERT_EQ(body["client_ids"].size(), sizes[i]);
    EXPECT_EQ(body["client_ids"][0], "id-" + std::to_string(i * 1000));
    EXPECT_EQ(header(sent[i], "Content-Type"), "application/json");
    EXPECT_EQ(header(sent[i], "Accept"), "application/json");
  }
  // No ids, no request.
  EXPECT_TRUE(platform::async::spawn(platform::async::Executor::pool(), up->known({})).wait()->empty());
  EXPECT_EQ(requests().size(), 3u);
}

TEST_F(DictationCorpusUploaderTest, AnswersDecideBetweenUploadedAlreadyThereAndAMismatch) {
  const std::vector<Session> sessions = {
      recording("2026-12-14", "2026-12-14T10-00-00Z", 1.0, "café über"),  // 201, our digest
      recording("2026-12-14", "2026-12-14T10-00-01Z", 0.5),  // 200, another digest, no "created"
      recording("2026-12-14", "2026-12-14T10-00-02Z", 0.5),  // 201 without a digest
      recording("2026-12-14", "2026-12-14T10-00-03Z", 0.5),  // 200, a body that is not JSON
      recording("2026-12-14", "2026-12-14T10-00-04Z", 0.5),  // created with another digest
      recording("2026-12-14", "2026-12-14T10-00-05Z", 0.5),  // known as stored: only marked
      recording("2026-12-14", "2026-12-14T10-00-06Z", 0.5),  // known as pending: sent again
  };
  std::vector<std::string> digests;
  for (const auto& s : sessions) digests.push_back(digest(s));
  auto put = [&](int i) { return "PUT " + putPath(sessions[i].clientID); };
  serve({{std::string("POST ") + kKnownPath,
          {answer(200, json{{"known",
                             {{sessions[5].clientID, {{"status", "stored"}, {"sha256", "feed"}}},
                              {sessions[6].clientID, {{"status", "pending"}, {"sha256", "beef"}}}}}})}},
         {put(0), {answer(201, json{{"sha256", digests[0]}, {"created", true}, {"take_id", "take-1"}})}},
         {put(1), {answer(200, json{{"sha256", "other"}})}},
         {put(2), {answer(201, json::object())}},
         {put(3), {answer(200, std::string("stored, thanks"))}},
         {put(4), {answer(201, json{{"sha256", "different"}, {"created", true}})}},
         {put(6), {answer(201, json{{"sha256", digests[6]}})}}});
  auto up = uploader();
  const auto outcome = sync(*up, sessions);

  const int64_t bytes = encodedSize(sessions[0]) + encodedSize(sessions[1]) + encodedSize(sessions[3]) +
                        encodedSize(sessions[6]);
  EXPECT_EQ(outcome, (Outcome{.uploaded = 2, .alreadyThere = 3, .failed = 2, .bytes = bytes,
                              .errors = {sessions[2].clientID + ": the store kept other bytes (sha256 none, ours " +
                                             digests[2] + ")",
                                         sessions[4].clientID + ": the store kept other bytes (sha256 different, ours " +
                                             digests[4] + ")"}}));
  // The marker: compact, sorted, with what the service told.
  std::string text;
  std::getline(std::ifstream(sessions[0].directory / DictationCorpus::uploadedFile), text);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"campaign":"camp","client_id":"dictation-2026-12-14T10-00-00Z","sha256":")" +
                                                digests[0] + R"(","status":"uploaded","take_id":"take-1","uploaded_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})")))
      << text;
  struct stat status {};
  ASSERT_EQ(::stat((sessions[0].directory / DictationCorpus::uploadedFile).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  auto without = [](json m) {
    m.erase("uploaded_at");
    return m;
  };
  EXPECT_EQ(without(marker(sessions[1])), (json{{"campaign", "camp"}, {"client_id", sessions[1].clientID},
                                                {"sha256", "other"}, {"status", "already there"}}));
  EXPECT_TRUE(marker(sessions[2]).is_null());
  EXPECT_EQ(without(marker(sessions[3])),
            (json{{"campaign", "camp"}, {"client_id", sessions[3].clientID}, {"status", "already there"}}));
  EXPECT_TRUE(marker(sessions[4]).is_null());
  EXPECT_EQ(without(marker(sessions[5])), (json{{"campaign", "camp"}, {"client_id", sessions[5].clientID},
                                                {"sha256", "feed"}, {"status", "already there"}}));
  EXPECT_EQ(marker(sessions[6])["status"], "uploaded");

  // The known query first, then one PUT per recording not already held, carrying the encoded file and
  // its metadata.
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0]["path"], kKnownPath);
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i]["method"], "PUT");
  EXPECT_EQ(sent[1]["path"], putPath(sessions[0].clientID));
  EXPECT_EQ(sent[1]["body_sha256"], digests[0]);
  EXPECT_EQ(header(sent[1], "Content-Type"), "audio/mp4");
  EXPECT_EQ(header(sent[1], "Accept"), "application/json");
  const std::string metadata = headerBytes(header(sent[1], "x-dictation").value());
  EXPECT_NE(metadata.find("caf\xC3\xA9%20\xC3\xBC" "ber"), std::string::npos) << metadata;  // letters of any script stay
  EXPECT_EQ(metadata.find_first_of("{}\":, "), std::string::npos) << metadata;
  EXPECT_EQ(json::parse(percentDecoded(metadata)), DictationCorpus::metadata(sessions[0], "uploader-machine"));

  std::vector<std::pair<int64_t, int64_t>> steps;
  for (int64_t i = 0; i <= 7; ++i) steps.emplace_back(i, 7);
  EXPECT_EQ(progress_, steps);
  EXPECT_EQ(log_.front(), "CORPUS uploaded " + sessions[0].clientID + " 1.0 s " +
                              std::to_string(encodedSize(sessions[0])) + " bytes");
  EXPECT_EQ(log_[1], "CORPUS uploaded " + sessions[1].clientID + " 0.5 s " + std::to_string(encodedSize(sessions[1])) +
                         " bytes (already there)");
  EXPECT_EQ(log_[2], "CORPUS " + sessions[2].clientID + " not uploaded: " + outcome.errors[0].substr(sessions[2].clientID.size() + 2));
}

TEST_F(DictationCorpusUploaderTest, RefusalsShowTheServiceTextAndUnauthorizedOrNotFoundEndTheRun) {
  for (int stop : {401, 404}) {
    SCOPED_TRACE(stop);
    fs::remove_all(base_);
    std::vector<Session> sessions;
    for (int i = 0; i < 10; ++i) sessions.push_back(recording("2026-12-14", "2026-12-14T10-00-0" + std::to_string(i) + "Z", 0.2));
    const std::string plain(300, 'x');
    serve({{std::string("POST ") + kKnownPath, {answer(200, json{{"known", json::object()}})}},
           {"PUT " + putPath(sessions[0].clientID), {answer(201, json{{"sha256", digest(sessions[0])}})}},
           {"PUT " + putPath(sessions[1].clientID), {answer(500, json{{"error", "disk full"}})}},
           {"PUT " + putPath(sessions[2].clientID), {answer(stop, plain)}}});
    progress_.clear();
    auto up = uploader();
    const auto outcome = sync(*up, sessions);
    EXPECT_EQ(outcome.uploaded, 1);
    EXPECT_EQ(outcome.failed, 2);
    EXPECT_EQ(outcome.errors, (std::vector<std::string>{sessions[1].clientID + ": HTTP 500: disk full",
                                                        sessions[2].clientID + ": HTTP " + std::to_string(stop) + ": " +
                                                            plain.substr(0, 200)}));
    EXPECT_EQ(requests().size(), 4u);  // the known query and three uploads; recordings four to ten not tried
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.back(), std::make_pair(int64_t{10}, int64_t{10}));
    EXPECT_EQ(progress_.size(), 4u);
  }

  // A refused known query fails the whole run before anything is sent.
  serve({{std::string("POST ") + kKnownPath, {answer(500, json{{"error", "maintenance"}})}}});
  progress_.clear();
  log_.clear();
  auto up = uploader();
  const auto outcome = sync(*up, {recording("2026-12-13", "2026-12-13T10-00-00Z", 0.2), recording("2026-12-13", "2026-12-13T10-00-01Z", 0.2)});
  EXPECT_EQ(outcome, (Outcome{.failed = 2, .errors = {"known: HTTP 500: maintenance"}}));
  EXPECT_EQ(log_, std::vector<std::string>{"CORPUS known failed: HTTP 500: maintenance"});
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(sync(*up, {}), Outcome{});
}

TEST_F(DictationCorpusUploaderTest, ARequestThatHearsNothingForTwoMinutesTimesOut) {
  serve(json::object());
  // The service takes the known query and never answers (the store's query swallows the path).
  auto up = uploader(server_->url("/silent?delay-ms=600000&path="));
  auto progress = [](int64_t, int64_t) {};
  auto run = platform::async::spawn(platform::async::Executor::pool(),
                                    up->sync({recording("2026-12-14", "2026-12-14T10-00-00Z", 0.2)}, progress));
  // Once the service holds the query, the clock moves in steps of the time-out until the client
  // gives up; its text names the limit.
  while (requests().empty() && !run.isFinished()) std::this_thread::yield();
  while (!run.isFinished()) {
    clock_.advance(std::chrono::seconds(120));
    std::this_thread::yield();
  }
  EXPECT_EQ(run.wait(), (Outcome{.failed = 1, .errors = {"known: timedOut (NSURLError -1001): nothing moved for 120 s"}}));
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(DictationCorpusUploaderTest, DeletingAfterUploadTakesAnEmptiedDayFolderToo) {
  const auto alone = recording("2026-12-13", "2026-12-13T10-00-00Z", 0.2);
  const auto kept = recording("2026-12-14", "2026-12-14T10-00-00Z", 0.2);
  const auto failing = recording("2026-12-14", "2026-12-14T10-00-01Z", 0.2);
  serve({{std::string("POST ") + kKnownPath, {answer(200, json{{"known", json::object()}})}},
         {"PUT " + putPath(alone.clientID), {answer(201, json{{"sha256", digest(alone)}})}},
         {"PUT " + putPath(kept.clientID), {answer(201, json{{"sha256", digest(kept)}})}},
         {"PUT " + putPath(failing.clientID), {answer(500, std::string("no"))}}});
  auto up = uploader("", true);
  const auto outcome = sync(*up, {alone, kept, failing});
  EXPECT_EQ(outcome.uploaded, 2);
  EXPECT_EQ(outcome.failed, 1);
  EXPECT_FALSE(fs::exists(base_ / "2026-12-13"));
  EXPECT_FALSE(fs::exists(kept.directory));
  EXPECT_TRUE(fs::exists(failing.directory / "audio.wav"));
}

TEST_F(DictationCorpusUploaderTest, IdsAreOneEscapedPathSegmentAndDotSegmentsAreRefused) {
  auto a = recording("2026-12-14", "2026-12-14T10-00-00Z", 0.2);
  std::vector<Session> sessions;
  for (const char* id : {"a/b", "c?d", "e f", "..", ".", "ok-1.2_3~"}) {
    sessions.push_back(a);
    sessions.back().clientID = id;
  }
  const auto local = digest(a);
  json answers = {{std::string("POST ") + kKnownPath, {answer(200, json{{"known", json::object()}})}}};
  for (const char* escaped : {"a%2Fb", "c%3Fd", "e%20f", "ok-1.2_3~"}) answers["PUT " + putPath(escaped)] = {answer(201, json{{"sha256", local}})};
  serve(answers);
  auto up = uploader(server_->url("/"), false);  // a trailing "/" changes nothing
  const auto outcome = sync(*up, sessions);
  EXPECT_EQ(outcome.uploaded, 4);
  EXPECT_EQ(outcome.errors, (std::vector<std::string>{"..: client id \"..\" cannot be a path segment",
                                                      ".: client id \".\" cannot be a path segment"}));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0]["path"], kKnownPath);
  EXPECT_EQ(sent[1]["path"], putPath("a%2Fb"));
  EXPECT_EQ(sent[2]["path"], putPath("c%3Fd"));
  EXPECT_EQ(sent[3]["path"], putPath("e%20f"));
  EXPECT_EQ(sent[4]["path"], putPath("ok-1.2_3~"));
}

TEST_F(DictationCorpusUploaderTest, APlainHttpStoreIsRefusedBeforeAnyConnection) {
  serve(json::object(), /*plain=*/true);
  const auto session = recording("2026-12-14", "2026-12-14T10-00-00Z", 0.2);
  const std::string port = server_->url("").substr(std::string("http://127.0.0.1:").size());
  const std::string refusal = "corpus store " + server_->url("/c") + ": scheme \"http\" is not https; nothing is sent";
  // libcurl takes the user information of each form, whatever the slashes.
  for (const char* slashes : {"//", "/", ""}) {
    const std::string store = std::string("http:") + slashes + "tamsel:hunter2@127.0.0.1:" + port + "/c?token=sesame";
    SCOPED_TRACE(store);
    log_.clear();
    auto up = uploader(store);
    const auto outcome = sync(*up, {session});
    EXPECT_EQ(outcome, (Outcome{.failed = 1, .errors = {"known: " + refusal}}));
    auto direct = platform::async::spawn(platform::async::Executor::pool(), up->upload(session)).wait();
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().description(), refusal);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "CORPUS known failed: " + refusal);
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(DictationCorpusUploaderTest, LogsAndOutcomesNeverCarryTheStoresCredentialsOrQuery) {
  serve(json::object());
  const auto session = recording("2026-12-14", "2026-12-14T10-00-00Z", 0.2);
  const std::string port = server_->url("").substr(std::string("https://127.0.0.1:").size());
  for (const std::string& store : {"https://tamsel:hunter2@127.0.0.1:" + port + "/base?token=sesame",
                                   "https://tamsel:hunter2@127.0.0.1:" + port + "/a b?token=sesame",
                                   "https:tamsel:hunter2@127.0.0.1:" + port + "/a b?token=sesame"}) {
    SCOPED_TRACE(store);
    log_.clear();
    auto up = uploader(store);
    const auto outcome = sync(*up, {session});
    ASSERT_EQ(outcome.errors.size(), 1u);
    auto direct = platform::async::spawn(platform::async::Executor::pool(), up->upload(session)).wait();
    ASSERT_FALSE(direct);
    std::vector<std::string> texts = log_;
    texts.push_back(outcome.errors[0]);
    texts.push_back(direct.error().description());
    for (const auto& text : texts) {
      EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
      EXPECT_EQ(text.find("tamsel:"), std::string::npos) << text;
      EXPECT_EQ(text.find("sesame"), std::string::npos) << text;
    }
    ASSERT_EQ(log_.size(), 1u);
  }
}

}  // namespace
}  // namespace tamsel::engine
