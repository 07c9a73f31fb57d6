#include "platform/http/hub/hub_answers.h"
#include "platform/http/loopback_address.h"

#include <gtest/gtest.h>

namespace tamsel::platform::hub {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(HubAnswers, NamesThatBecomePathsAreChecked) {
  for (std::string_view safe : {"config.json", "en/en_US/voice.onnx", "a.b-c_d"}) EXPECT_TRUE(isSafeFilePath(safe)) << safe;
  for (std::string_view unsafe : std::initializer_list<std::string_view>{"", "/etc/passwd", "../x", "a/../../x", "a//b", "./a", "a/.", "a\\b", "a\nb",
                                  std::string_view("a\0b", 3)})
    EXPECT_FALSE(isSafeFilePath(unsafe)) << unsafe;
  EXPECT_TRUE(isRepoId("Qwen/Qwen3-ASR-0.6B"));
  for (std::string_view bad : {"Qwen", "a/b/c", "../b", "a/..", "a/.b", "a/", "/b", "a b/c"}) EXPECT_FALSE(isRepoId(bad)) << bad;
  EXPECT_TRUE(isRevisionName("main"));
  for (std::string_view bad : {"", "..", ".hidden", "a/b", "refs/../x"}) EXPECT_FALSE(isRevisionName(bad)) << bad;
}

TEST(HubAnswers, TheTreeReadsFilesAndSkipsFolders) {
  auto files = parseTree(bytes(R"([
    {"type":"file","oid":"417aa9de49a132dd3eb6a56d3be2718b15f08917","size":1983,"path":"config.json"},
    {"type":"directory","oid":"0000000000000000000000000000000000000000","size":0,"path":"en"},
    {"type":"file","oid":"fe42acd740b2c47cb34cf7b92426e3f82c1ce357","size":151061672,
     "lfs":{"oid":"7ebd0e69e78190ffe1438491fa05cc1f5c1aa3a4c4db3bc1723adbb551ea2395","size":151061672,"pointerSize":134},
     "path":"en/model.safetensors"}])"));
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].etag(), "417aa9de49a132dd3eb6a56d3be2718b15f08917");
  EXPECT_EQ((*files)[1].etag(), "7ebd0e69e78190ffe1438491fa05cc1f5c1aa3a4c4db3bc1723adbb551ea2395");
  EXPECT_EQ((*files)[1].size, 151061672u);
}

TEST(HubAnswers, ATreeOfTheWrongShapeIsRefusedWhole) {
  const std::string oid = "417aa9de49a132dd3eb6a56d3be2718b15f08917";
  for (const std::string& body : std::vector<std::string>{"{}", "[1]", "not json",
                           R"([{"type":"file","oid":")" + oid + R"(","size":1,"path":"../escape"}])",
                           R"([{"type":"file","oid":")" + oid + R"(","size":-1,"path":"a"}])",
                           R"([{"type":"file","oid":")" + oid + R"(","size":1.5,"path":"a"}])",
                           R"([{"type":"file","oid":"xyz","size":1,"path":"a"}])",
                           R"([{"type":"link","oid":")" + oid + R"(","size":1,"path":"a"}])",
                           R"([{"type":"file","oid":")" + oid + R"(","size":1,"path":"a","lfs":{"oid":"short","size":1}}])",
                           R"([{"type":"file","oid":")" + oid + R"(","size":1,"path":"a"},{"type":"file","oid":")" + oid +
                               R"(","size":1,"path":"a"}])"})
    EXPECT_FALSE(parseTree(bytes(body))) << body;
}

TEST(HubAnswers, TheRevisionNamesItsCommit) {
  auto commit = parseRevisionCommit(bytes(R"({"id":"openai/whisper-tiny","sha":"169d4a4341b33bc18d8881c4b69c2e104e1cc0af"})"));
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_EQ(*commit, "169d4a4341b33bc18d8881c4b69c2e104e1cc0af");
  EXPECT_FALSE(parseRevisionCommit(bytes(R"({"sha":"../../etc"})")));
  EXPECT_FALSE(parseRevisionCommit(bytes(R"([])")));
}

TEST(HubAnswers, TheLinkedEtagOfARedirectWinsOverTheETag) {
  HttpResponseHead redirect{.status = 302,
                            .headers = {{"ETag", "\"pointer\""},
                                        {"x-linked-etag", "\"7ebd0e69\""},
                                        {"X-Linked-Size", "151061672"},
                                        {"Content-Length", "0"},
                                        {"X-Repo-Commit", "169d4a4341b33bc18d8881c4b69c2e104e1cc0af"},
                                        {"Location", "https://cdn/x"}}};
  auto read = readFileAnswerHeaders(redirect);
  EXPECT_EQ(read.etag, "7ebd0e69");
  EXPECT_EQ(read.size, 151061672u);
  EXPECT_EQ(read.commit, "169d4a4341b33bc18d8881c4b69c2e104e1cc0af");
  EXPECT_EQ(read.location, "https://cdn/x");
  HttpResponseHead inPlace{.status = 200, .headers = {{"etag", "W/\"417aa9de\""}, {"X-Repo-Commit", "not-a-commit"}}};
  read = readFileAnswerHeaders(inPlace);
  EXPECT_EQ(read.etag, "417aa9de");
  EXPECT_FALSE(read.commit);
}

TEST(HubAnswers, ContentRanges) {
  auto range = parseContentRange("bytes 100-199/151061672");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 100u);
  EXPECT_EQ(range->total, 151061672u);
  EXPECT_TRUE(parseContentRange("bytes 0-9/*"));
  for (std::string_view bad : {"bytes 9-0/10", "bytes 0-10/10", "items 0-1/2", "bytes -1/2", "bytes 0-1", "bytes */10"})
    EXPECT_FALSE(parseContentRange(bad)) << bad;
}

// Plain http only to this computer: a host in 127.0.0.0/8, ::1 or localhost, never a name that merely
// begins like one.
TEST(HubAnswers, PlainHttpIsLoopbackOnlyForThisComputersAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8080/hub", true},
      {"http://127.1.2.3", true},
      {"HTTP://LOCALHOST:9000", true},
      {"http://[::1]:8080/x", true},
      {"http://user:pw@127.0.0.1/x", true},
      {"http://127.0.0.1.example.org/", false},
      {"http://127.0.0.1@example.org/", false},
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://localhost.example.org/", false},
      {"https://127.0.0.1/", false},
      {"ftp://127.0.0.1/", false},
      {"http://", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(platform::isPlainHttpToThisComputer(url), loopback) << url;
  EXPECT_EQ(shownAddress("ftp://u:p@host.example/a/b?grant=secret#x"), "ftp://host.example/a/b");
}

// Where a Location leads, and whether the client goes there: https anywhere, plain http only from this
// computer to it, no other scheme (file:, ftp:, data:), however the Location spells it.
TEST(HubAnswers, ALocationLeadsOnlyToHttpsOrFromLoopbackToLoopback) {
  const std::string hub = "https://hub.example/org/m/resolve/abc/w.bin";
  const std::string local = "http://127.0.0.1:8080/org/m/resolve/abc/w.bin";
  struct Case {
    std::string from, location, to;
    bool follows;
  };
  const Case cases[] = {
      {hub, "https://cdn.example/x?sig=1", "https://cdn.example/x?sig=1", true},
      {hub, "/cdn/abc", "https://hub.example/cdn/abc", true},
      {hub, "w2.bin", "https://hub.example/org/m/resolve/abc/w2.bin", true},
      {hub, "//cdn.example/x", "https://cdn.example/x", true},
      {hub, "FILE:///etc/passwd", "FILE:///etc/passwd", false},
      {hub, "file:/etc/passwd", "file:/etc/passwd", false},
      {hub, "ftp://cdn.example/x", "ftp://cdn.example/x", false},
      {hub, "http://cdn.example/x", "http://cdn.example/x", false},
      {hub, "http://127.0.0.1/x", "http://127.0.0.1/x", false},
      {hub, "data:text/plain,x", "data:text/plain,x", false},
      {local, "/cdn/abc", "http://127.0.0.1:8080/cdn/abc", true},
      {local, "http://localhost:8080/cdn/abc", "http://localhost:8080/cdn/abc", true},
      {local, "http://cdn.example/x", "http://cdn.example/x", false},
      {local, "https://cdn.example/x", "https://cdn.example/x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.location);
    const auto to = resolvedLocation(c.from, c.location);
    EXPECT_EQ(to, c.to);
    EXPECT_EQ(mayLeadTo(c.from, to), c.follows);
  }
}


}  // namespace
}  // namespace tamsel::platform::hub
