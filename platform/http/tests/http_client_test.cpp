#include "platform/http/http_client.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <thread>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/testing/https_test_server.h"
#include "platform/os/crypto.h"
#include "platform/testing/child_process.h"
#include "platform/testing/hex_bytes.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

using testing::HttpsTestServer;
using testing::TempFolder;
using namespace std::chrono_literals;

// Collects one streamed transfer; the test waits for its end (or for some body bytes).
class Recorder {
 public:
  // `chunk` runs after a chunk is recorded; its false stops the transfer.
  HttpTransferHandlers handlers(std::function<bool(const HttpResponseHead&)> head = {},
                                std::function<bool(std::span<const std::uint8_t>)> chunk = {}) {
    return {
        [this, head](const HttpResponseHead& answer) {
          std::lock_guard lock(mutex_);
          head_ = answer;
          return head ? head(answer) : true;
        },
        [this, chunk](std::span<const std::uint8_t> bytes) {
          {
            std::lock_guard lock(mutex_);
            if (!head_) chunkBeforeHead_ = true;
            body_.insert(body_.end(), bytes.begin(), bytes.end());
            ++chunks_;
            changed_.notify_all();
          }
          return chunk ? chunk(bytes) : true;
        },
        [this](std::expected<void, HttpError> outcome) {
          // Signalled under the lock: the test may see the end and destroy the recorder as soon as
          // the lock is free.
          std::lock_guard lock(mutex_);
          EXPECT_FALSE(result_) << "completed twice";
          result_ = std::move(outcome);
          changed_.notify_all();
        }};
  }

  // Waits (bounded, so that a hung transfer fails the test) until the transfer has ended.
  std::expected<void, HttpError> result() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 60s, [this] { return result_.has_value(); })) << "the transfer did not end";
    return result_.value_or(std::unexpected(HttpError{HttpErrorKind::unknown, "did not end"}));
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return result_.has_value();
  }
  void waitForBody(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 60s, [&] { return body_.size() >= bytes || result_; }));
  }
  std::optional<HttpResponseHead> head() {
    std::lock_guard lock(mutex_);
    return head_;
  }
  std::vector<std::uint8_t> body() {
    std::lock_guard lock(mutex_);
    return body_;
  }
  bool chunkBeforeHead() {
    std::lock_guard lock(mutex_);
    return chunkBeforeHead_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<HttpResponseHead> head_;
  std::vector<std::uint8_t> body_;
  int chunks_ = 0;
  bool chunkBeforeHead_ = false;
  std::optional<std::expected<void, HttpError>> result_;
};

std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

using platform::testing::bytesOf;

// What sha256sum says of a file, as an independent check of the bytes that arrived.
std::string sha256sum(const std::filesystem::path& path) {
  auto finished = testing::runProgram({"/usr/bin/sha256sum", path.string()});
  return finished.output.substr(0, 64);
}

class HttpClientTest : public ::testing::Test {
 protected:
  static constexpr std::size_t blobBytes = 3 * 1024 * 1024 + 12345;

  static void SetUpTestSuite() {
    // Loopback only: no proxy from the environment may sit between the tests and their server.
    setenv("NO_PROXY", "*", 1);
    setenv("no_proxy", "*", 1);
    folder_ = new TempFolder("http");
    std::filesystem::create_directories(folder_->path() / "files");
    std::filesystem::create_directories(folder_->path() / "server");
    blob_ = new std::vector<std::uint8_t>(randomBytes(blobBytes, 7));
    writeFile(folder_->path() / "files" / "blob.bin", *blob_);
    writeFile(folder_->path() / "files" / "hello.txt", bytesOf("hello, world\n"));
    std::filesystem::create_directories(folder_->path() / "files" / "manifests" / "v2");
    writeFile(folder_->path() / "files" / "manifests" / "v2" / "registry.json", bytesOf("{}"));
    server_ = new HttpsTestServer({folder_->path() / "files", folder_->path() / "server"});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete blob_;
    delete folder_;
  }

  static HttpRequest get(std::string_view path) {
    HttpRequest request;
    request.url = server_->url(path);
    request.caFile = server_->caFile();
    return request;
  }

  static std::string blobText(std::size_t from = 0) { return std::string(blob_->begin() + from, blob_->end()); }

  static TempFolder* folder_;
  static std::vector<std::uint8_t>* blob_;
  static HttpsTestServer* server_;
  ManualClock clock_;
  HttpClient client_{clock_};
};

TempFolder* HttpClientTest::folder_ = nullptr;
std::vector<std::uint8_t>* HttpClientTest::blob_ = nullptr;
HttpsTestServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, StreamsAFileWithItsHeadBeforeTheBody) {
  Recorder recorder;
  client_.start(get("/blob.bin"), recorder.handlers());
  ASSERT_TRUE(recorder.result()) << recorder.result().error().description();
  auto head = recorder.head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-length"), std::to_string(blobBytes));
  EXPECT_EQ(head->url, server_->url("/blob.bin"));
  EXPECT_FALSE(recorder.chunkBeforeHead());
  EXPECT_EQ(recorder.body(), *blob_);
}

// The client hands over what the server said, however wrong; judging it is the caller's part.
TEST_F(HttpClientTest, HandsOverScriptedAnswersAsTheyCame) {
  struct Case {
    std::string query;
    std::optional<std::string> range;
    int status;
    std::optional<std::string> contentRange;
    std::string body;
  };
  const std::size_t from = 1000;
  const std::string tail = "-" + std::to_string(blobBytes - 1) + "/" + std::to_string(blobBytes);
  const std::vector<Case> cases = {
      {"", "bytes=1000-", 206, "bytes 1000" + tail, blobText(from)},
      {"?ignore-range=1", "bytes=1000-", 200, std::nullopt, blobText()},
      {"?range-start=0", "bytes=1000-", 206, "bytes 0-" + std::to_string(blobBytes - from - 1) + "/" +
                                                 std::to_string(blobBytes), blobText(from)},
      {"?no-content-range=1", "bytes=1000-", 206, std::nullopt, blobText(from)},
      {"?status=429", std::nullopt, 429, std::nullopt, R"({"error": "scripted 429"})"},
      {"?status=503&body=later", "bytes=1000-", 503, std::nullopt, "later"},
      {"?status=204&body=", std::nullopt, 204, std::nullopt, ""},
      // More bytes than announced: only the announced ones are the answer.
      {"?overshoot=5000", std::nullopt, 200, std::nullopt, blobText()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " " + c.range.value_or("no range"));
    HttpRequest request = get("/blob.bin" + c.query);
    if (c.range) request.headers.emplace_back("Range", *c.range);
    Recorder recorder;
    client_.start(request, recorder.handlers());
    auto result = recorder.result();
    ASSERT_TRUE(result) << result.error().description();
    ASSERT_TRUE(recorder.head());
    EXPECT_EQ(recorder.head()->status, c.status);
    EXPECT_EQ(recorder.head()->header("Content-Range"), c.contentRange);
    auto body = recorder.body();
    EXPECT_EQ(std::string(body.begin(), body.end()), c.body);
  }
}

TEST_F(HttpClientTest, ACutConnectionIsLostAfterTheBytesThatArrived) {
  Recorder recorder;
  client_.start(get("/blob.bin?cut=100000"), recorder.handlers());
  auto result = recorder.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::networkConnectionLost) << result.error().description();
  EXPECT_EQ(result.error().code(), -1005);
  EXPECT_EQ(recorder.body(), std::vector<std::uint8_t>(blob_->begin(), blob_->begin() + 100000));
}

TEST_F(HttpClientTest, ARefusedHeadStopsBeforeAnyBodyByte) {
  Recorder recorder;
  client_.start(get("/blob.bin"), recorder.handlers([](const HttpResponseHead& head) { return head.status == 206; }));
  auto result = recorder.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::cancelled);
  EXPECT_TRUE(recorder.body().empty());
}

TEST_F(HttpClientTest, LimitsStopAnEndlessBodyWithoutHandingOverBytesPastThem) {
  const std::size_t limit = 200000;
  {  // the caller's own limit, from its chunk handler
    Recorder recorder;
    std::size_t seen = 0;
    client_.start(get("/blob.bin?endless=1"), recorder.handlers({}, [&](std::span<const std::uint8_t> bytes) {
      seen += bytes.size();
      return seen <= limit;
    }));
    auto result = recorder.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::cancelled);
  }
  {  // the request's limit
    Recorder recorder;
    HttpRequest request = get("/blob.bin?endless=1");
    request.maxBodyBytes = limit;
    client_.start(request, recorder.handlers());
    auto result = recorder.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::dataLengthExceedsMaximum) << result.error().description();
    EXPECT_LE(recorder.body().size(), limit);
  }
  {  // a body of exactly the limit is whole
    Recorder recorder;
    HttpRequest request = get("/blob.bin");
    request.maxBodyBytes = blobBytes;
    client_.start(request, recorder.handlers());
    EXPECT_TRUE(recorder.result());
    EXPECT_EQ(recorder.body().size(), blobBytes);
  }
}

TEST_F(HttpClientTest, IdleAndTotalTimeOutsRunOnTheClock) {
  struct Case {
    Clock::Duration idle;
    std::optional<Clock::Duration> total;
    Clock::Duration limit;  // what ends the stalled transfer
    std::string detail;
  };
  const Case cases[] = {
      {60s, std::nullopt, 60s, "nothing moved for 60 s"},
      {300s, 120s, 120s, "the transfer took longer than 120 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    Recorder recorder;
    HttpRequest request = get("/blob.bin?stall=1000");
    request.idleTimeout = c.idle;
    request.totalTimeout = c.total;
    client_.start(request, recorder.handlers());
    recorder.waitForBody(1000);
    clock_.advance(c.limit - 1s);
    EXPECT_FALSE(recorder.ended());
    clock_.advance(1s);
    auto result = recorder.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::timedOut);
    EXPECT_EQ(result.error().code(), -1001);
    EXPECT_EQ(result.error().detail, c.detail);
    EXPECT_EQ(recorder.body().size(), 1000u);
  }
}

// The program's own clock wakes the worker too (a short real time-out, the one wait on real time here).
TEST_F(HttpClientTest, TheMonotonicClockEndsAStalledTransfer) {
  HttpClient client(Clock::monotonic());
  Recorder recorder;
  HttpRequest request = get("/blob.bin?stall=10");
  request.idleTimeout = 200ms;
  client.start(request, recorder.handlers());
  auto result = recorder.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::timedOut) << result.error().description();
}

TEST_F(HttpClientTest, ACancelFromAnotherThreadStopsWithinOneChunk) {
  std::atomic<bool> cancelReturned{false};
  std::atomic<int> chunksAfterCancel{0};
  Recorder recorder;
  HttpTransfer transfer = client_.start(get("/blob.bin?endless=1"), recorder.handlers({}, [&](auto) {
    if (cancelReturned.load()) ++chunksAfterCancel;
    return true;
  }));
  recorder.waitForBody(100000);
  std::thread([&] {
    transfer.cancel();
    cancelReturned = true;
  }).join();
  auto result = recorder.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::cancelled);
  EXPECT_EQ(result.error().code(), -999);
  EXPECT_LE(chunksAfterCancel.load(), 1);  // the one being handed over as cancel ran
  transfer.cancel();  // again, after the end: nothing happens
}

TEST_F(HttpClientTest, TransfersRunSideBySideAndTheClientCancelsWhatIsLeftWhenItGoes) {
  Recorder stalled;
  {
    HttpClient client(clock_);
    client.start(get("/blob.bin?stall=10"), stalled.handlers());
    stalled.waitForBody(10);
    std::vector<Recorder> parts(4);
    const std::size_t step = blobBytes / 4;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      HttpRequest request = get("/blob.bin");
      std::size_t last = i + 1 == parts.size() ? blobBytes - 1 : (i + 1) * step - 1;
      request.headers.emplace_back("Range", "bytes=" + std::to_string(i * step) + "-" + std::to_string(last));
      client.start(request, parts[i].handlers());
    }
    std::vector<std::uint8_t> whole;
    for (auto& part : parts) {
      ASSERT_TRUE(part.result());
      auto body = part.body();
      whole.insert(whole.end(), body.begin(), body.end());
    }
    EXPECT_EQ(whole, *blob_);
    EXPECT_FALSE(stalled.ended());
  }
  auto result = stalled.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::cancelled);
}

// What a resuming download does: cut at a random offset, continue with "Range" from what the file
// holds, and end with the source's bytes.
TEST_F(HttpClientTest, ACutTransferResumesWithARangeToTheSourceBytes) {
  std::random_device device;
  const std::uint32_t seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 generator(seed);
  const auto partial = folder_->path() / "blob.partial";
  std::filesystem::remove(partial);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::size_t offset = std::filesystem::exists(partial) ? std::filesystem::file_size(partial) : 0;
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(1, (blobBytes - offset) / 2)(generator);
    HttpRequest request = get(attempt < 2 ? "/blob.bin?cut=" + std::to_string(cut) : "/blob.bin");
    if (offset > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
    std::ofstream out(partial, std::ios::binary | std::ios::app);
    Recorder recorder;
    client_.start(request, recorder.handlers(
                               [&](const HttpResponseHead& head) {
                                 std::string expected = "bytes " + std::to_string(offset) + "-";
                                 return offset == 0 ? head.status == 200
                                                    : head.status == 206 &&
                                                          head.header("Content-Range").value_or("").starts_with(expected);
                               },
                               [&](std::span<const std::uint8_t> bytes) {
                                 out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                                 return out.good();
                               }));
    auto result = recorder.result();
    out.close();
    if (attempt < 2) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, HttpErrorKind::networkConnectionLost);
      EXPECT_EQ(std::filesystem::file_size(partial), offset + cut);
    } else {
      ASSERT_TRUE(result) << result.error().description();
    }
  }
  EXPECT_EQ(sha256sum(partial), hexText(sha256(*blob_)));
}

TEST_F(HttpClientTest, PostAndPutSendHeadersAndBodyAndGetTheAnswer) {
  for (HttpMethod method : {HttpMethod::post, HttpMethod::put}) {
    SCOPED_TRACE(std::string(httpMethodName(method)));
    HttpRequest request = get("/echo");
    request.method = method;
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "audio/mp4"}, {"x-dictation", "%7B%7D"}};
    request.body = randomBytes(300000, 3);
    request.totalTimeout = 120s;
    std::optional<std::expected<HttpResponse, HttpError>> answer;
    std::mutex mutex;
    std::condition_variable done;
    client_.send(request, [&](std::expected<HttpResponse, HttpError> response) {
      std::lock_guard lock(mutex);
      answer = std::move(response);
      done.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, 60s, [&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer) << answer->error().description();
    EXPECT_EQ((*answer)->status, 200);
    auto echo = nlohmann::json::parse((*answer)->body);
    EXPECT_EQ(echo["method"], httpMethodName(method));
    EXPECT_EQ(echo["body_length"], request.body.size());
    EXPECT_EQ(echo["body_sha256"], hexText(sha256(request.body)));
    auto headers = echo["headers"];
    auto value = [&](std::string_view name) {
      for (const auto& pair : headers) {
        if (pair[0] == name) return pair[1].get<std::string>();
      }
      return std::string("(missing)");
    };
    EXPECT_EQ(value("Accept"), "application/json");
    EXPECT_EQ(value("Content-Type"), "audio/mp4");
    EXPECT_EQ(value("x-dictation"), "%7B%7D");
    EXPECT_EQ(value("Expect"), "(missing)");
  }
}

TEST_F(HttpClientTest, RedirectsStayOnHttpsAndKeepCredentialsToTheFirstHost) {
  auto redirectTo = [](const std::string& target) {
    std::string escaped;
    for (unsigned char c : target) {
      if (std::isalnum(c)) {
        escaped.push_back(static_cast<char>(c));
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        escaped += hex;
      }
    }
    return "/redirect?to=" + escaped;
  };
  auto headersAtEcho = [&](const std::string& echoURL) {
    Recorder recorder;
    HttpRequest request = get(redirectTo(echoURL));
    request.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "a=b"}, {"X-Other", "kept"}};
    client_.start(request, recorder.handlers());
    EXPECT_TRUE(recorder.result());
    EXPECT_EQ(recorder.head()->url, echoURL);
    auto echo = nlohmann::json::parse(recorder.body());
    std::map<std::string, std::string> headers;
    for (const auto& pair : echo["headers"]) headers[pair[0]] = pair[1];
    return headers;
  };
  auto sameHost = headersAtEcho(server_->url("/echo"));
  EXPECT_EQ(sameHost["Authorization"], "Bearer secret");
  EXPECT_EQ(sameHost["Cookie"], "a=b");
  auto otherHost = headersAtEcho(server_->url("/echo", "localhost"));
  EXPECT_FALSE(otherHost.contains("Authorization"));
  EXPECT_FALSE(otherHost.contains("Cookie"));
  EXPECT_EQ(otherHost["X-Other"], "kept");

  struct Case {
    std::string path;
    std::optional<HttpErrorKind> failure;
  };
  std::string chain = "/hello.txt";
  for (int hop = 0; hop < 5; ++hop) chain = redirectTo(server_->url(chain));
  const std::vector<Case> cases = {
      {chain, std::nullopt},
      {redirectTo(server_->url(chain)), HttpErrorKind::httpTooManyRedirects},
      {redirectTo("http://127.0.0.1:9/files/hello.txt"), HttpErrorKind::appTransportSecurityRequiresSecureConnection},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Recorder recorder;
    client_.start(get(c.path), recorder.handlers());
    auto result = recorder.result();
    if (c.failure) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *c.failure) << result.error().description();
    } else {
      ASSERT_TRUE(result) << result.error().description();
      EXPECT_EQ(recorder.body(), bytesOf("hello, world\n"));
    }
  }
}

TEST_F(HttpClientTest, CertificatesAreCheckedAndPlainHttpIsRefused) {
  TempFolder folder("http-other");
  HttpsTestServer otherName({folder_->path() / "files", folder.path(), "DNS:other.invalid"});
  TempFolder plainFolder("http-plain");
  HttpsTestServer plain({folder_->path() / "files", plainFolder.path(), "", true});
  struct Case {
    std::string name;
    std::string url;
    std::optional<std::filesystem::path> caFile;
    HttpErrorKind failure;
  };
  const std::vector<Case> cases = {
      {"issued for another name", otherName.url("/hello.txt"), otherName.caFile(),
       HttpErrorKind::serverCertificateUntrusted},
      {"not issued by a trusted authority", server_->url("/hello.txt"), otherName.caFile(),
       HttpErrorKind::serverCertificateUntrusted},
      {"the system's authorities only", server_->url("/hello.txt"), std::nullopt,
       HttpErrorKind::serverCertificateUntrusted},
      {"https to a plain server", "https" + plain.url("/hello.txt").substr(4), server_->caFile(),
       HttpErrorKind::secureConnectionFailed},
      {"plain http asked for", plain.url("/hello.txt"), server_->caFile(),
       HttpErrorKind::appTransportSecurityRequiresSecureConnection},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.url = c.url;
    request.caFile = c.caFile;
    Recorder recorder;
    client_.start(request, recorder.handlers());
    auto result = recorder.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.failure) << result.error().description();
    EXPECT_FALSE(recorder.head());
  }
  EXPECT_TRUE(plain.requests().empty());  // nothing went out in the clear
}

TEST_F(HttpClientTest, RequestsAndAnswersOutsideTheBoundsFail) {
  struct Case {
    std::string name;
    HttpRequest request;
    HttpErrorKind failure;
  };
  HttpRequest lineBreak = get("/echo");
  lineBreak.headers = {{"X-Injected", "a\r\nHost: elsewhere"}};
  HttpRequest badName = get("/echo");
  badName.headers = {{"Bad Name", "x"}};
  HttpRequest getWithBody = get("/echo");
  getWithBody.body = bytesOf("x");
  HttpRequest badMethod = get("/echo");
  badMethod.method = HttpMethod::put;
  badMethod.methodToken = "PUT /elsewhere";
  HttpRequest ftp = get("/echo");
  ftp.url = "ftp://127.0.0.1/x";
  HttpRequest notAURL = get("/echo");
  notAURL.url = "https://exa mple.com/";
  HttpRequest refused = get("/echo");
  refused.url = "https://127.0.0.1:1/echo";
  const std::vector<Case> cases = {
      {"a header value with a line break", lineBreak, HttpErrorKind::invalidRequest},
      {"a header name that is no token", badName, HttpErrorKind::invalidRequest},
      {"a GET with a body", getWithBody, HttpErrorKind::invalidRequest},
      {"a method that is no token", badMethod, HttpErrorKind::invalidRequest},
      {"another scheme", ftp, HttpErrorKind::unsupportedURL},
      {"not an address", notAURL, HttpErrorKind::badURL},
      {"nobody listening", refused, HttpErrorKind::cannotConnectToHost},
      {"too many header lines", get("/headers?count=200"), HttpErrorKind::badServerResponse},
      {"a header line too long", get("/headers?long=20000"), HttpErrorKind::badServerResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    client_.start(c.request, recorder.handlers());
    auto result = recorder.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.failure) << result.error().description();
  }
  Recorder withinBounds;
  client_.start(get("/headers?count=100&long=10000"), withinBounds.handlers());
  ASSERT_TRUE(withinBounds.result());
  EXPECT_EQ(withinBounds.head()->header("x-h-99"), "99");
  EXPECT_EQ(withinBounds.head()->header("X-LONG")->size(), 10000u);
}

// What callers' tests lean on: files at any depth, nothing outside the folder, answers scripted by
// path in order, and a log of every request with its body.
TEST_F(HttpClientTest, TheTestServerServesFoldersAndScriptedAnswersAndLogsRequests) {
  TempFolder folder("http-answers");
  const auto answers = folder.path() / "answers.json";
  {
    std::ofstream(answers) << R"({"POST /v1/known": [{"status": 500, "body": "{\"error\": \"busy\"}"},
                                                     {"status": 200, "body": "{}", "headers": {"X-Take": "7"}}]})";
  }
  HttpsTestServer scripted({folder_->path() / "files", folder.path(), "IP:127.0.0.1", false, answers});
  auto send = [&](HttpRequest request) {
    request.caFile = scripted.caFile();
    std::promise<std::expected<HttpResponse, HttpError>> promise;
    client_.send(request, [&](std::expected<HttpResponse, HttpError> response) { promise.set_value(std::move(response)); });
    auto response = promise.get_future().get();
    EXPECT_TRUE(response) << response.error().description();
    return response.value_or(HttpResponse{});
  };
  auto path = [&](const std::string& p) {
    HttpRequest request;
    request.url = scripted.url(p);
    return request;
  };
  EXPECT_EQ(send(path("/manifests/v2/registry.json")).body, bytesOf("{}"));
  EXPECT_EQ(send(path("/manifests/%2E%2E/hello.txt")).status, 404);
  HttpRequest post = path("/v1/known");
  post.method = HttpMethod::post;
  post.body = bytesOf(R"({"campaign":"c"})");
  std::vector<int> statuses;
  std::string take;
  for (int i = 0; i < 3; ++i) {
    auto response = send(post);
    statuses.push_back(response.status);
    take = std::string(response.header("x-take").value_or(""));
  }
  EXPECT_EQ(statuses, (std::vector<int>{500, 200, 200}));
  EXPECT_EQ(take, "7");
  auto logged = nlohmann::json::parse(scripted.requests().back());
  EXPECT_EQ(logged["method"], "POST");
  EXPECT_EQ(logged["body"], R"({"campaign":"c"})");
}

// The whole answer of one request, waited for.
std::expected<HttpResponse, HttpError> sendNow(HttpClient& client, HttpRequest request) {
  std::promise<std::expected<HttpResponse, HttpError>> promise;
  client.send(std::move(request), [&](std::expected<HttpResponse, HttpError> response) { promise.set_value(std::move(response)); });
  return promise.get_future().get();
}

std::map<std::string, std::string> echoedHeaders(const HttpResponse& response) {
  const auto echo = nlohmann::json::parse(response.body);
  std::map<std::string, std::string> headers;
  for (const auto& pair : echo["headers"]) headers[pair[0]] = pair[1];
  return headers;
}

TEST_F(HttpClientTest, DeleteAndEmptyPostsGoOutWithoutAFormContentType) {
  struct Case {
    HttpMethod method;
    std::string body;
    std::optional<std::string> contentType;
  };
  const std::vector<Case> cases = {
      {HttpMethod::del, "", std::nullopt},
      {HttpMethod::del, R"({"a":1})", "application/json"},
      {HttpMethod::post, "", std::nullopt},
      {HttpMethod::post, "x=1", std::nullopt},  // a body without a stated type is not called a form
      {HttpMethod::put, "{}", "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(httpMethodName(c.method)) + " " + c.body);
    HttpRequest request = get("/echo");
    request.method = c.method;
    request.body = bytesOf(c.body);
    if (c.contentType) request.headers = {{"Content-Type", *c.contentType}};
    auto response = sendNow(client_, request);
    ASSERT_TRUE(response) << response.error().description();
    auto echo = nlohmann::json::parse(response->body);
    EXPECT_EQ(echo["method"], httpMethodName(c.method));
    EXPECT_EQ(echo["body_length"], c.body.size());
    auto headers = echoedHeaders(*response);
    if (c.contentType) {
      EXPECT_EQ(headers["Content-Type"], *c.contentType);
    } else {
      EXPECT_FALSE(headers.contains("Content-Type"));
    }
  }
  EXPECT_EQ(parseHttpMethod("DELETE"), HttpMethod::del);
  EXPECT_EQ(parseHttpMethod("delete"), std::nullopt);
}

TEST_F(HttpClientTest, ARedirectIsHandedToTheCallerWhenItAsksForNone) {
  HttpRequest request = get("/redirect?to=%2Fhello.txt");
  request.redirects = HttpRedirects::none;
  auto response = sendNow(client_, request);
  ASSERT_TRUE(response) << response.error().description();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("Location"), "/hello.txt");
  EXPECT_EQ(response->url, request.url);
  request.redirects = HttpRedirects::follow;
  EXPECT_EQ(sendNow(client_, request)->body, bytesOf("hello, world\n"));
}

TEST_F(HttpClientTest, PlainHttpWhereARequestAllowsItAndMetricsOfEachTransfer) {
  TempFolder plainFolder("http-plain-allowed");
  HttpsTestServer plain({folder_->path() / "files", plainFolder.path(), "", true});
  HttpRequest request;
  request.url = plain.url("/hello.txt");
  request.allowPlainHttp = true;
  auto first = sendNow(client_, request);
  ASSERT_TRUE(first) << first.error().description();
  EXPECT_EQ(first->body, bytesOf("hello, world\n"));
  EXPECT_EQ(first->metrics.remoteAddress, "127.0.0.1");
  EXPECT_EQ(std::to_string(first->metrics.remotePort.value_or(0)), plain.url("").substr(plain.url("").rfind(':') + 1));
  EXPECT_EQ(first->metrics.httpVersion, "1.1");
  EXPECT_EQ(first->metrics.tlsVersion, std::nullopt);
  EXPECT_FALSE(first->metrics.reusedConnection);
  auto second = sendNow(client_, request);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->metrics.reusedConnection);

  // The python server's ssl module negotiates TLS 1.3 with a client that offers it, as libcurl does.
  auto secure = sendNow(client_, get("/hello.txt"));
  ASSERT_TRUE(secure) << secure.error().description();
  EXPECT_EQ(secure->metrics.tlsVersion, 0x0304);
  EXPECT_EQ(secure->metrics.remoteAddress, "127.0.0.1");

  // A refused request reached no peer: its metrics are empty.
  HttpRequest refused = request;
  refused.allowPlainHttp = false;
  HttpTransferMetrics measured{.remoteAddress = "unset"};
  Recorder recorder;
  auto handlers = recorder.handlers();
  handlers.metrics = [&](const HttpTransferMetrics& metrics) { measured = metrics; };
  client_.start(refused, handlers);
  ASSERT_FALSE(recorder.result());
  EXPECT_EQ(measured.remoteAddress, std::nullopt);

  // Allowing plain http does not let an https request be led into the clear.
  HttpRequest led = get("/redirect?to=" + plain.url("/hello.txt"));
  led.allowPlainHttp = true;
  auto ledAnswer = sendNow(client_, led);
  ASSERT_FALSE(ledAnswer);
  EXPECT_EQ(ledAnswer.error().kind, HttpErrorKind::appTransportSecurityRequiresSecureConnection);
  EXPECT_TRUE(plain.requests().size() == 2u);
}

}  // namespace
}  // namespace tamsel::platform
