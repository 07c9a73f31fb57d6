// Sending a report to a loopback report service (the test server, scripted per case) whose uploads
// go to a second loopback server: what each answer becomes for the user, which upload entries are
// refused before a byte leaves, and that the sent list holds exactly the sends that completed.
#include "app/reports/report_send.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/reports/sent_reports.h"
#include "platform/async/task.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"
#include "platform/http/testing/https_test_server.h"
#include "platform/os/crypto.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::DictationReports {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using platform::testing::HttpsTestServer;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

Prepared report() {
  Prepared prepared;
  prepared.note = "it went wrong";
  prepared.files = {{"1/audio.wav", bytes(std::string(3000, 'w'))}, {"1/events.jsonl", bytes("{\"kind\":\"final\"}\n")},
                    {"tamsel.log", bytes("a line\n")}};
  prepared.body = R"({"note": "it went wrong"})";
  return prepared;
}

struct Case {
  const char* name;
  int createStatus;
  std::string createBody;  // the create answer; "$UP" stands for the upload server's origin
  json uploads;            // the create answer's "uploads" (when createStatus is 200)
  std::optional<std::string> id;     // the send's answer
  std::string error;                 // else the error the user reads
  std::vector<std::string> uploaded;  // the upload server's request paths, in order
};

TEST(ReportSendTest, EachAnswerOfTheServiceBecomesWhatTheUserReads) {
  setenv("NO_PROXY", "*", 1);  // loopback only
  setenv("no_proxy", "*", 1);
  platform::testing::TempFolder folder("report-send");
  fs::create_directories(folder.path() / "up");
  HttpsTestServer uploadServer({.root = folder.path(), .folder = folder.path() / "up", .answers = std::nullopt});
  const std::string up = uploadServer.url("");
  auto upload = [&](std::string name, std::string path, std::string method = "PUT", json headers = json::array()) {
    return json{{"name", name}, {"method", method}, {"url", up + path}, {"headers", headers}};
  };
  const json allThree = {upload("1/audio.wav", "/echo?f=audio"), upload("1/events.jsonl", "/echo?f=events", "POST"),
                         upload("tamsel.log", "/echo?f=log")};
  const std::string cut = std::string(199, 'a') + "%C3%A9" + std::string(300, 'b');  // "é" across byte 200
  const std::vector<Case> cases = {
      {"create 201", 201, R"({"report_id":"r1"})", {}, {}, "The report server said 201.", {}},
      {"create 429", 429, R"({"error":"slow down"})", {}, {}, "Too many reports from this computer today. Please try again tomorrow.", {}},
      {"create 500 with an error", 500, R"({"error":"busy"})", {}, {}, "The report server said busy.", {}},
      {"create 500 without one", 500, "", {}, {}, "The report server said 500.", {}},
      {"create 200 that does not decode", 200, R"({"report_id":"r1"})", {}, {},
       "The report server's answer could not be read: \"upload_token\" is missing or not a string.", {}},
      {"out of order with extras, first entry wins, 204 accepted, another id completes",
       200, "",
       {upload("tamsel.log", "/x?status=204&f=log"), upload("extra", "/echo?f=extra"),
        upload("1/events.jsonl", "/echo?f=events", "POST"),
        upload("1/audio.wav", "/echo?f=audio", "PUT",
               json::array({{{"name", "Content-Type"}, {"value", "audio/wav"}}, {{"name", "X-Key"}, {"value", "early"}},
                            {{"name", "x-key"}, {"value", "later"}}})),
        upload("1/audio.wav", "/echo?f=second")},
       "r2-done", "", {"/echo?f=audio", "/echo?f=events", "/x?status=204&f=log"}},
      {"no entry for tamsel.log", 200, "", {allThree[0], allThree[1]}, {}, "The report server said no upload address for tamsel.log.",
       {"/echo?f=audio", "/echo?f=events"}},
      {"an http upload address", 200, "",
       {{{"name", "1/audio.wav"}, {"method", "PUT"}, {"url", "http://127.0.0.1:1/echo"}, {"headers", json::array()}}},
       {}, "The report server said no upload address for 1/audio.wav.", {}},
      {"a header with CR LF", 200, "",
       {upload("1/audio.wav", "/echo", "PUT", json::array({{{"name", "X-A"}, {"value", "1\r\nHost: elsewhere"}}}))},
       {}, "The report server said no upload address for 1/audio.wav.", {}},
      {"a method that is no token", 200, "", {upload("1/audio.wav", "/echo", "PUT /other HTTP/1.1")}, {},
       "The report server said no upload address for 1/audio.wav.", {}},
      {"an upload answered 500 with a long body", 200, "", {upload("1/audio.wav", "/x?status=500&body=" + cut)}, {},
       "The report server said the upload of 1/audio.wav failed (500): " + std::string(199, 'a') + "\uFFFD.",
       {"/x?status=500&body=" + cut}},
      {"an upload answered 429", 200, "", {upload("1/audio.wav", "/x?status=429")}, {},
       "Too many reports from this computer today. Please try again tomorrow.", {"/x?status=429"}},
      {"an upload address nobody answers, its query kept out of the error", 200, "",
       {{{"name", "1/audio.wav"}, {"method", "PUT"}, {"url", "https://127.0.0.1:1/u?signature=secret"}, {"headers", json::array()}}},
       {}, "Couldn\u2019t reach the report server: ", {}},
  };
  const SentReports sent(folder.path() / "Tamsel" / "sent-reports.json");
  platform::HttpClient client(platform::Clock::monotonic());
  const auto sentAt = std::chrono::sys_days{std::chrono::December / 19 / 2026} + std::chrono::hours(9);
  std::size_t uploadsSoFar = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path caseFolder = folder.path() / ("case" + std::to_string(i));
    fs::create_directories(caseFolder);
    json created = c.createBody.empty() ? json{{"report_id", "r2"}, {"upload_token", "tok-2"}, {"uploads", c.uploads},
                                               {"ignored", true}}
                                        : json::parse(c.createBody);
    const json answers = {
        {"POST /v1/reports", json::array({{{"status", c.createStatus}, {"body", c.createStatus == 500 && c.createBody.empty() ? "" : created.dump()}}})},
        {"POST /v1/reports/r2/complete", json::array({{{"status", 200}, {"body", R"({"report_id":"r2-done"})"}}})}};
    std::ofstream(caseFolder / "answers.json") << answers.dump();
    HttpsTestServer reportServer({.root = caseFolder, .folder = caseFolder, .answers = caseFolder / "answers.json"});
    // One bundle trusts both loopback servers.
    const fs::path bundle = caseFolder / "trusted.pem";
    {
      std::ofstream out(bundle);
      for (const auto& ca : {reportServer.caFile(), uploadServer.caFile()}) out << std::ifstream(ca).rdbuf();
    }
    std::vector<double> fractions;
    auto result = platform::async::spawn(platform::async::Executor::pool(),
                                         send(report(), {reportServer.url("/"), bundle}, client, sent,
                                              [&] { return sentAt; }, [&](double f) { fractions.push_back(f); }))
                      .wait();
    if (c.id) {
      ASSERT_TRUE(result) << result.error().description();
      EXPECT_EQ(*result, *c.id);
      EXPECT_EQ(fractions.back(), 1.0);
      const auto requests = reportServer.requests();
      ASSERT_EQ(requests.size(), 2u);
      const json create = json::parse(requests[0]), complete = json::parse(requests[1]);
      EXPECT_EQ(create["body"], report().body);
      EXPECT_EQ(complete["path"], "/v1/reports/r2/complete");
      EXPECT_EQ(complete["body"], R"({"upload_token":"tok-2"})");
    } else {
      ASSERT_FALSE(result);
      if (c.error.ends_with(": ")) {  // a transport's own words follow
        EXPECT_TRUE(result.error().description().starts_with(c.error)) << result.error().description();
        EXPECT_EQ(result.error().description().find("secret"), std::string::npos) << result.error().description();
        // Said once: not "Couldn't reach the report server: the server can't be reached (…)".
        EXPECT_EQ(result.error().description().find("can't be reached"), std::string::npos) << result.error().description();
        for (const char* again : {"(curl", "connect to server"})
          EXPECT_EQ(result.error().description().find(again), std::string::npos) << result.error().description();
      } else {
        EXPECT_EQ(result.error().description(), c.error);
      }
    }
    const auto logged = uploadServer.requests();
    std::vector<std::string> paths;
    for (std::size_t r = uploadsSoFar; r < logged.size(); ++r) paths.push_back(json::parse(logged[r])["path"]);
    EXPECT_EQ(paths, c.uploaded) << "nothing is sent for a refused entry";
    if (c.id) {
      const json audio = json::parse(logged[uploadsSoFar]);
      EXPECT_EQ(audio["method"], "PUT");
      EXPECT_EQ(audio["body_sha256"], platform::hexText(platform::sha256(report().files[0].data)));
      std::vector<std::string> keys;
      for (const auto& header : audio["headers"]) {
        if (header[0] == "X-Key" || header[0] == "x-key") keys.push_back(header[1]);
      }
      EXPECT_EQ(keys, std::vector<std::string>{"later"}) << "a later header of the same name replaces the earlier";
      EXPECT_EQ(json::parse(logged[uploadsSoFar + 1])["method"], "POST");
    }
    uploadsSoFar = logged.size();
  }
  EXPECT_EQ(sent.list(), (std::vector<SentReports::Sent>{{"r2-done", "tok-2", sentAt, "it went wrong"}}))
      << "only the completed send is listed";
}

TEST(ReportSendTest, APlainHttpServiceIsRefusedBeforeAnythingIsSent) {
  platform::testing::TempFolder folder("report-send");
  const SentReports sent(folder.path() / "sent-reports.json");
  platform::HttpClient client(platform::Clock::monotonic());
  auto result = platform::async::spawn(platform::async::Executor::pool(),
                                       send(report(), {"http://127.0.0.1:1/", std::nullopt}, client, sent,
                                            [] { return std::chrono::system_clock::now(); }))
                    .wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SendError::Kind::network);
  EXPECT_NE(result.error().description().find("plain http is not allowed"), std::string::npos) << result.error().description();
  EXPECT_FALSE(sent.list());
}

TEST(SentReportsTest, AppendsInOrderAndReplacesAnUndecodableFile) {
  platform::testing::TempFolder folder("sent-reports");
  const SentReports sent(SentReports::url(folder.path(), "Tamsel"));
  const auto day = std::chrono::sys_days{std::chrono::December / 19 / 2026};
  sent.add({"a", "t1", day, "first"});
  sent.add({"b", "t2", day + std::chrono::hours(1), "second"});
  EXPECT_EQ(sent.list(), (std::vector<SentReports::Sent>{{"a", "t1", day, "first"}, {"b", "t2", day + std::chrono::hours(1), "second"}}));
  std::ifstream in(sent.path());
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text, R"([{"id":"a","note":"first","sentAt":"2026-12-19T00:00:00Z","uploadToken":"t1"},)"
                  R"({"id":"b","note":"second","sentAt":"2026-12-19T01:00:00Z","uploadToken":"t2"}])");
  std::ofstream(sent.path()) << R"([{"id":"a","uploadToken":"t1","note":"no date"}])";
  sent.add({"c", "t3", day, "third"});
  EXPECT_EQ(sent.list(), (std::vector<SentReports::Sent>{{"c", "t3", day, "third"}}));
}

TEST(SentReportsTest, DismissingAFollowUpTwiceListsItTwice) {
  platform::testing::TempFolder folder("follow-ups");
  auto standard = platform::UserDefaults::openIn(folder.path(), "org.tamsel.test", platform::Clock::monotonic());
  ASSERT_TRUE(standard);
  const ReportFollowUp followUp{"r7", "1.3", std::chrono::sys_days{std::chrono::December / 19 / 2026}, "punctuation"};
  ReportFollowUp::dismiss(followUp, **standard);
  ReportFollowUp::dismiss(followUp, **standard);
  EXPECT_EQ((*standard)->stringArrayForKey(ReportFollowUp::dismissedKey), (std::vector<std::string>{"r7", "r7"}));
}

}  // namespace
}  // namespace tamsel::app::DictationReports
