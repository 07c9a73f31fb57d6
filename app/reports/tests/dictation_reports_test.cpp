// The report folder's reading side over a fixture tree (sox makes the audio), the log lines of a
// report against a log written by the text log's own writer, and prepare's files, body and preview.
#include "app/reports/dictation_reports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

#include "common/tamsel_log.h"
#include "platform/base/file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::DictationReports {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A short sine as a real WAVE file.
void soxWave(const fs::path& path, double seconds) {
  fs::create_directories(path.parent_path());
  platform::testing::runCommand("sox -n -r 16000 -c 1 -b 16 '" + path.string() + "' synth " + std::to_string(seconds) +
                                " sine 440");
}

TEST(DictationReportsTest, ListsReadableDictationsNewestFirst) {
  platform::testing::TempFolder folder("reports");
  const fs::path root = folder.path() / "report-dictations";
  EXPECT_TRUE(load(root).empty()) << "a missing folder lists nothing";
  fs::create_directories(root);
  EXPECT_TRUE(load(root).empty());

  write(root / "stray-file", "x");                                          // a file at level 1
  fs::create_directories(root / "2026-12-19" / "2026-12-19T10-00-00Z");    // no events.jsonl
  write(root / ".hidden" / "2026-12-19T10-00-00Z" / "events.jsonl", "");   // hidden day
  write(root / "2026-12-19" / ".2026-12-19T10-00-01Z" / "events.jsonl", "");  // hidden dictation
  struct Case {
    const char* name;
    std::string folder;
    std::string events;
    std::string sessions;  // report-session.json, or none
    std::string expected;  // expected.txt, or none
    std::string got;
    std::optional<std::string> mode;
    bool finished;
    double audio;
    bool dated;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"final only", "2026-12-19T10-00-02Z",
       R"({"kind":"session","t":0})" "\n" R"({"kind":"final","t":1,"transcript":"  hello there \n","audio":1.5})" "\n",
       R"({"sessions":["key-0001","DRIVER-2","REPORT-3"]})", "hello there!", "hello there", std::nullopt, true, 1.5, true,
       {"key-0001", "DRIVER-2", "REPORT-3"}},
      {"neither", "2026-12-19T10-00-03Z", R"({"kind":"session","t":0})" "\n", "{}", "", "", std::nullopt, false, 0, true, {}},
      {"inserted wins, bad lines skipped, largest audio", "2026-12-19T10-00-02Z-2",
       "not json\n" R"({"t":1})" "\n" R"({"kind":"final","transcript":"from the final","audio":3.25})" "\n\n"
       R"({"kind":"inserted","text":" typed ","mode":"commit","audio":2})" "\n" R"({"kind":"pulse","audio":"three"})" "\n",
       R"({"sessions":[1]})", "", "typed", "commit", true, 3.25, true, {}},
      {"no timestamp", "take-one", R"({"kind":"inserted","text":"x","mode":"cancel"})", "", "", "x", "cancel", true, 0,
       false, {}},
  };
  for (const auto& c : cases) {
    const fs::path at = root / "2026-12-19" / c.folder;
    write(at / "events.jsonl", c.events);
    if (!c.sessions.empty()) write(at / "report-session.json", c.sessions);
    if (!c.expected.empty()) write(at / "expected.txt", c.expected);
  }
  const auto listed = load(root);
  ASSERT_EQ(listed.size(), cases.size());
  std::vector<std::string> order;
  for (const auto& d : listed) order.push_back(d.id);
  EXPECT_EQ(order, (std::vector<std::string>{"2026-12-19/take-one", "2026-12-19/2026-12-19T10-00-03Z",
                                             "2026-12-19/2026-12-19T10-00-02Z-2", "2026-12-19/2026-12-19T10-00-02Z"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const Dictation& d) { return d.recordedAt == c.folder; });
    ASSERT_NE(found, listed.end());
    EXPECT_EQ(found->got, c.got);
    EXPECT_EQ(found->mode, c.mode);
    EXPECT_EQ(found->finished, c.finished);
    EXPECT_EQ(found->audioSeconds, c.audio);
    EXPECT_EQ(found->date.has_value(), c.dated);
    EXPECT_EQ(found->sessionIDs, c.ids);
    EXPECT_EQ(found->expected, c.expected);
  }
  EXPECT_EQ(folderDate("2026-12-19T10-00-02Z"),
            std::chrono::sys_days{std::chrono::December / 19 / 2026} + std::chrono::hours(10) + std::chrono::seconds(2));
  EXPECT_FALSE(folderDate("2026-13-19T10-00-02Z"));
}

TEST(DictationReportsTest, ExpectedTextAndDeletion) {
  platform::testing::TempFolder folder("reports");
  const fs::path root = folder.path() / "report-dictations";
  write(root / "2026-12-19" / "a" / "events.jsonl", "");
  write(root / "2026-12-19" / ".DS_Store", "");
  auto dictation = *read(root / "2026-12-19" / "a", "2026-12-19/a");
  saveExpected("what I said", dictation);
  EXPECT_EQ(read(dictation.folder, dictation.id)->expected, "what I said");
  saveExpected("", dictation);
  EXPECT_FALSE(fs::exists(dictation.folder / "expected.txt"));
  remove(dictation);
  EXPECT_FALSE(fs::exists(root / "2026-12-19")) << "only a hidden file was left";
  deleteAll(root);
  EXPECT_FALSE(fs::exists(root));
}

TEST(DictationReportsTest, LogLinesTakeTheSessionsAndTheContextSinceTheLastStart) {
  platform::testing::TempFolder folder("reports");
  common::LogFile log(folder.path() / "tamsel.log");
  auto line = [&](std::string_view message) { log.append(common::logLine(common::TamselLog::timestamp(), "APP", message)); };
  line("APP: starting 1.0 (1) first");
  line("PACK: loaded before the last start");
  line("APP: starting 1.0 (1) second");  // the launch line: "… INFO APP: APP: starting …"
  line("SETUP: done");
  line("starting, but not the start line");  // its message does not begin "APP: starting"
  for (int i = 0; i < 85; ++i) line("DECODER: step " + std::to_string(i));
  line("ENGINE: session=abcdef12 policy=x");
  line("unrelated");
  line("DICTREC: session=abcdef12 and 0A1B2C3D in one line");
  line("LATER: report 0A1B2C3D");
  line("PACK: after the first match");
  const std::string text = *platform::readFileText(log.path(), platform::file_limits::table);

  const auto lines = logLines(text, {"abcdef12-3456", "0A1B2C3D-0000", "short"});
  ASSERT_EQ(lines.size(), 3u + 80u);
  EXPECT_NE(lines[0].find(" INFO APP: APP: starting 1.0 (1) second"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("SETUP: done"), std::string::npos);
  EXPECT_NE(lines[2].find("DECODER: step 0"), std::string::npos);
  EXPECT_NE(lines[79].find("DECODER: step 77"), std::string::npos) << "80 context lines: the start, SETUP, 78 steps";
  EXPECT_NE(lines[80].find("ENGINE: session=abcdef12"), std::string::npos);
  EXPECT_NE(lines[81].find("DICTREC: session=abcdef12 and 0A1B2C3D"), std::string::npos) << "listed once";
  EXPECT_NE(lines[82].find("LATER: report 0A1B2C3D"), std::string::npos);

  EXPECT_TRUE(logLines(text, {"short", ""}).empty());
  EXPECT_TRUE(logLines(text, {"ffffffff"}).empty());
  const std::string noStart = "t  INFO APP: PACK: one\nt  INFO APP: x abcdef12\n";
  EXPECT_EQ(logLines(noStart, {"abcdef12"}), (std::vector<std::string>{"t  INFO APP: PACK: one", "t  INFO APP: x abcdef12"}));
}

struct Fixture {
  platform::testing::TempFolder folder{"reports"};
  fs::path root = folder.path() / "report-dictations";
  About about{"1.2.3", "45", {"en", "fr"}, "ab12"};

  Dictation dictation(const std::string& name, bool audio, bool events, const std::string& key) {
    const fs::path at = root / "2026-12-19" / name;
    fs::create_directories(at);
    if (audio) soxWave(at / "audio.wav", 0.25);
    write(at / "report-session.json", R"({"sessions":[")" + key + R"("]})");
    if (events) write(at / "events.jsonl", R"({"kind":"inserted","text":"a/b text","mode":"commit"})" "\n");
    else write(at / "marker", "");
    Dictation d{.id = "2026-12-19/" + name, .folder = at, .recordedAt = name, .got = "a/b text"};
    d.sessionIDs = {key};
    d.expected = "a/b expected";
    return d;
  }
};

// jq's compact answer for `filter` over `file`.
std::string jq(const std::string& filter, const fs::path& file) {
  std::string output;
  FILE* pipe = ::popen(("jq -c '" + filter + "' '" + file.string() + "'").c_str(), "r");
  EXPECT_TRUE(pipe);
  if (!pipe) return output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << filter;
  return output;
}

TEST(DictationReportsTest, PrepareCarriesTheFilesTheBodyAndAPreviewOfTheFirstDictation) {
  Fixture f;
  const auto one = f.dictation("2026-12-19T10-00-00Z", true, true, "key00001-x");
  const auto two = f.dictation("2026-12-19T10-00-05Z", true, false, "key00002-x");
  const std::string log = "t  INFO APP: APP: starting x\nt  INFO APP: one key00001\nt  INFO APP: two key00002\n";
  const fs::path preview = f.folder.path() / "run" / std::string(previewFolderName);
  write(preview / "stale", "old");

  auto prepared = prepare({one, two}, "it/went wrong", f.about, log, preview);
  ASSERT_TRUE(prepared) << prepared.error().description();
  std::vector<std::string> names;
  for (const auto& file : prepared->files) names.push_back(file.name);
  EXPECT_EQ(names, (std::vector<std::string>{"1/audio.wav", "1/events.jsonl", "2/audio.wav", "tamsel.log"}));
  EXPECT_EQ(std::string(prepared->files.back().data.begin(), prepared->files.back().data.end()), log);
  EXPECT_EQ(prepared->totalBytes(), static_cast<std::int64_t>(fs::file_size(one.folder / "audio.wav") * 2 +
                                                              fs::file_size(one.folder / "events.jsonl") + log.size()));
  std::vector<std::string> previews;
  for (const auto& p : prepared->previews) previews.push_back(p.filename().string());
  EXPECT_EQ(previews, (std::vector<std::string>{"report.json", "audio.wav", "events.jsonl", "tamsel.log"}));
  EXPECT_FALSE(fs::exists(preview / "stale"));
  struct stat info {};
  ASSERT_EQ(::lstat(preview.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const fs::path body = preview / "report.json";
  EXPECT_EQ(*platform::readFileText(body, platform::file_limits::table), prepared->body);
  EXPECT_EQ(jq("keys", body), R"(["app_build","app_version","dictations","files","install_id","languages","mac_model","note","os_version"])" "\n");
  EXPECT_EQ(jq("[.install_id,.app_version,.app_build,.os_version,.mac_model,.languages,.note]", body),
            R"(["ab12","1.2.3","45","","",["en","fr"],"it/went wrong"])" "\n");
  EXPECT_EQ(jq(".dictations", body), R"([{"expected":"a/b expected","got":"a/b text","recorded_at":"2026-12-19T10-00-00Z"},)"
                                     R"({"expected":"a/b expected","got":"a/b text","recorded_at":"2026-12-19T10-00-05Z"}])" "\n");
  EXPECT_EQ(jq("[.files[].bytes] | add", body), std::to_string(prepared->totalBytes()) + "\n");
  EXPECT_EQ(prepared->body.find("\\/"), std::string::npos) << "\"/\" is written as it is";
  EXPECT_NE(prepared->body.find("\n  "), std::string::npos) << "pretty";
}

TEST(DictationReportsTest, PrepareNamesAMissingAudioAndWritesAroundALinkInThePreviewsPlace) {
  Fixture f;
  const auto noAudio = f.dictation("2026-12-19T11-00-00Z", false, true, "key00003-x");
  const fs::path preview = f.folder.path() / "run" / std::string(previewFolderName);
  auto failed = prepare({noAudio}, "", f.about, "", preview);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description(), "The audio of the dictation from 2026-12-19T11-00-00Z is missing from this computer.");

  const auto plain = f.dictation("2026-12-19T11-00-05Z", true, false, "short");
  const fs::path elsewhere = f.folder.path() / "elsewhere";
  write(elsewhere / "keep.txt", "mine");
  fs::create_directories(preview.parent_path());
  fs::create_directory_symlink(elsewhere, preview);
  auto prepared = prepare({plain}, "", f.about, "t  INFO APP: short\n", preview);
  ASSERT_TRUE(prepared) << prepared.error().description();
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt")) << "the link is removed, not what it points to";
  EXPECT_FALSE(fs::is_symlink(preview));
  std::vector<std::string> names;
  for (const auto& file : prepared->files) names.push_back(file.name);
  EXPECT_EQ(names, (std::vector<std::string>{"1/audio.wav", "tamsel.log"})) << "no events.jsonl, and an empty log";
  EXPECT_TRUE(prepared->files.back().data.empty());
}

TEST(DictationReportsTest, SendErrorsReadAsTheUserSeesThem) {
  EXPECT_EQ(SendError::server(429, "slow down").description(), "Too many reports from this computer today. Please try again tomorrow.");
  EXPECT_EQ(SendError::server(500, "").description(), "The report server said 500.");
  EXPECT_EQ(SendError::server(400, "bad note").description(), "The report server said bad note.");
  EXPECT_EQ(SendError::network("timed out").description(), "Couldn\u2019t reach the report server: timed out");
}

}  // namespace
}  // namespace tamsel::app::DictationReports
