#include "link/jobs/file_job_store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::link {
namespace {

namespace fs = std::filesystem;
using protocol::JobID;
using protocol::JobState;
using protocol::WindowResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

constexpr std::int64_t kDay = 86'400'000;  // milliseconds
const JobDate kNow = JobDate::fromMilliseconds(1772368496789);

JobDate ago(std::int64_t milliseconds) { return JobDate::fromMilliseconds(kNow.time.time_since_epoch().count() - milliseconds); }

FileJobRecord record(JobState state = {JobState::Queued{}}, std::string owner = "peer-a", JobDate updated = kNow,
                     std::optional<JobDate> ended = std::nullopt) {
  FileJobRecord r;
  r.id = JobID{platform::Uuid::random()};
  r.owner = {std::move(owner)};
  r.request.source.value = protocol::JobSource::Path{"/home/user/talk.m4a"};
  r.request.clientJobKey = "key-1";
  r.state = std::move(state);
  r.createdAt = updated;
  r.updatedAt = updated;
  r.endedAt = ended;
  r.client = "tests";
  return r;
}

WindowResult window(std::uint32_t index) {
  WindowResult w;
  w.index = index;
  w.range = {protocol::MediaTime::samples(index * 16000), protocol::MediaTime::samples((index + 1) * 16000)};
  w.text = "window " + std::to_string(index);
  return w;
}

std::string readText(const fs::path& path) { return platform::readFileText(path, platform::file_limits::table).value_or("<missing>"); }

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class FileJobStoreTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder temp{"jobstore"};
  fs::path root = temp.path() / "data" / "jobs";
  FileJobStore store = FileJobStore::open(root, {}).value();
  std::vector<std::string> logged;

  std::vector<FileJobStore::Loaded> load() {
    logged.clear();
    return store.loadAll([&](std::string_view line) { logged.emplace_back(line); });
  }
  fs::path folder(const FileJobRecord& r) { return root / r.id.rawValue.uuidString(); }
  // A stored job whose windows file then gets `lines` (text as written by append).
  FileJobRecord stored(std::uint32_t committed, std::uint32_t lines) {
    auto r = record();
    r.windowsCommitted = committed;
    EXPECT_TRUE(store.create(r));
    for (std::uint32_t i = 0; i < lines; ++i) EXPECT_TRUE(store.append(window(i), r.id));
    return r;
  }
};

TEST_F(FileJobStoreTest, KeepsFoldersAndFilesPrivate) {
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
  auto r = record();
  ASSERT_TRUE(store.create(r));
  ASSERT_TRUE(store.append(window(0), r.id));
  EXPECT_EQ(fs::status(folder(r)).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const char* name : {"state.json", "windows.jsonl"}) {
    EXPECT_EQ(fs::status(folder(r) / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  EXPECT_EQ(store.audioFile(r.id), folder(r) / "audio.f32");
}

TEST_F(FileJobStoreTest, StateFileRoundTripsAndOmitsWhatIsAbsent) {
  auto bare = record();
  ASSERT_TRUE(store.create(bare));
  const auto text = readText(folder(bare) / "state.json");
  EXPECT_THAT(text, Not(HasSubstr("checkpoint")));
  for (const char* key : {"windowsTotalEstimate", "provenance", "totalSamples", "endedAt", "null", " ", "\n"}) {
    EXPECT_THAT(text, Not(HasSubstr(key))) << key;
  }
  EXPECT_THAT(text, HasSubstr(R"("path":{"_0":"\/home\/user\/talk.m4a"})"));
  EXPECT_THAT(text, HasSubstr(R"("createdAt":"2026-03-01T12:34:56.789")"));
  EXPECT_THAT(text, StartsWith(R"({"record":{"audioResumeFromSample":0,"client":"tests",)"));

  auto full = record({JobState::Failed{"disk full"}}, "peer-b", kNow, ago(5));
  full.windowsTotalEstimate = 9;
  full.totalSamples = 123456;
  full.provenance = protocol::JobProvenance{{}, "policy-1", "server", "engine"};
  full.windowsCommitted = 0;
  const std::vector<std::uint8_t> checkpoint{0, 1, 2, 250, 255, '{'};
  ASSERT_TRUE(store.create(full));
  ASSERT_TRUE(store.save(full, checkpoint));
  EXPECT_THAT(readText(folder(full) / "state.json"), HasSubstr(R"("checkpoint":"AAEC+v97")"));

  auto loaded = load();
  EXPECT_TRUE(logged.empty());
  ASSERT_EQ(loaded.size(), 2u);
  for (const auto& job : loaded) {
    if (job.record.id == full.id) {
      EXPECT_EQ(job.record, full);
      EXPECT_EQ(job.checkpoint, checkpoint);
    } else {
      EXPECT_EQ(job.record, bare);
      EXPECT_FALSE(job.checkpoint);
    }
  }
}

TEST_F(FileJobStoreTest, ReadsDatesWithAZoneDesignator) {
  auto r = record();
  ASSERT_TRUE(store.create(r));
  auto state = nlohmann::json::parse(readText(folder(r) / "state.json"));
  state["record"]["updatedAt"] = "2026-03-01T12:34:56Z";
  writeText(folder(r) / "state.json", state.dump());
  auto loaded = load();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].record.updatedAt, JobDate::fromMilliseconds(1772368496000));
  EXPECT_EQ(loaded[0].record.createdAt, kNow);
}

TEST_F(FileJobStoreTest, SkipsStrayNamesSilentlyAndBrokenJobsWithALine) {
  writeText(root / "notes.txt", "hello");
  const auto empty = platform::Uuid::random().uuidString();
  fs::create_directory(root / empty);
  auto unreadable = record();
  ASSERT_TRUE(store.create(unreadable));
  writeText(folder(unreadable) / "state.json", R"({"record":{"id":1}})");
  auto missingKey = record();
  ASSERT_TRUE(store.create(missingKey));
  auto state = nlohmann::json::parse(readText(folder(missingKey) / "state.json"));
  state["record"].erase("client");
  writeText(folder(missingKey) / "state.json", state.dump());

  EXPECT_TRUE(load().empty());
  EXPECT_EQ(logged.size(), 3u);
  for (const auto& line : logged) EXPECT_THAT(line, StartsWith("JOBS skipped ")) << line;
  EXPECT_THAT(logged, testing::Contains(StartsWith("JOBS skipped " + empty + ": ")));
  EXPECT_TRUE(fs::exists(folder(unreadable) / "state.json"));  // left on disk untouched
}

TEST_F(FileJobStoreTest, TrimsTheWindowsFileToTheRecord) {
  struct Case {
    std::uint32_t committed;
    std::string tail;  // bytes after the appended lines
    std::uint32_t lines;
    bool loads;
    std::string logLine;  // beyond the UUID
  };
  const std::vector<Case> cases{
      {3, "", 3, true, ""},
      {3, "", 4, true, " windows.jsonl has 4 lines, the record 3: trimmed"},
      {3, R"({"index":3,"ran)", 3, true, " windows.jsonl has 4 lines, the record 3: trimmed"},
      {2, "", 1, false, ""},
      {0, "", 0, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.committed) + " committed, " + std::to_string(c.lines) + " lines");
    fs::remove_all(root);
    fs::create_directories(root);
    auto r = stored(c.committed, c.lines);
    if (!c.tail.empty()) writeText(folder(r) / "windows.jsonl", readText(folder(r) / "windows.jsonl") + c.tail);
    auto loaded = load();
    EXPECT_EQ(loaded.size(), c.loads ? 1u : 0u);
    if (!c.loads) {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_THAT(logged[0], StartsWith("JOBS skipped " + r.id.rawValue.uuidString() + ": read "));
      continue;
    }
    if (c.logLine.empty()) {
      EXPECT_TRUE(logged.empty());
    } else {
      EXPECT_THAT(logged, ElementsAre("JOBS " + r.id.rawValue.uuidString() + c.logLine));
    }
    const auto windows = store.windows(r.id, std::nullopt, 100).value();
    ASSERT_EQ(windows.size(), c.committed);
    for (std::uint32_t i = 0; i < c.committed; ++i) EXPECT_EQ(windows[i], window(i));
    const auto text = readText(folder(r) / "windows.jsonl");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.committed);
    EXPECT_TRUE(text.empty() || text.back() == '\n');
  }
}

TEST_F(FileJobStoreTest, TrimsAnUnendedLastLineAndSkipsAJobWithoutWindowsFile) {
  auto unended = stored(3, 3);
  auto text = readText(folder(unended) / "windows.jsonl");
  text.pop_back();
  writeText(folder(unended) / "windows.jsonl", text);
  auto missing = stored(2, 0);
  fs::remove(folder(missing) / "windows.jsonl");

  EXPECT_EQ(load().size(), 1u);
  EXPECT_THAT(logged, testing::UnorderedElementsAre(
                          "JOBS " + unended.id.rawValue.uuidString() + " windows.jsonl has 3 lines, the record 3: trimmed",
                          StartsWith("JOBS skipped " + missing.id.rawValue.uuidString() + ": ")));
  EXPECT_EQ(readText(folder(unended) / "windows.jsonl"), text + "\n");
}

TEST_F(FileJobStoreTest, ReadsCommittedWindowsAfterAnIndex) {
  auto r = stored(12, 12);
  auto indexes = [&](std::optional<std::uint32_t> after, std::uint32_t count) {
    std::vector<std::uint32_t> out;
    const auto windows = store.windows(r.id, after, count).value();
    for (const auto& w : windows) out.push_back(w.index);
    return out;
  };
  EXPECT_THAT(indexes(5, 10), ElementsAre(6, 7, 8, 9));
  EXPECT_THAT(indexes(std::nullopt, 10), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9));
  EXPECT_THAT(indexes(11, 12), ElementsAre());
  EXPECT_THAT(indexes(std::nullopt, 0), ElementsAre());

  // A committed line that does not decode fails the read; an uncounted one past `count` does not.
  writeText(folder(r) / "windows.jsonl", readText(folder(r) / "windows.jsonl") + "{broken\n");
  EXPECT_TRUE(store.windows(r.id, std::nullopt, 12));
  EXPECT_FALSE(store.windows(r.id, std::nullopt, 13));
  EXPECT_FALSE(store.windows(record().id, std::nullopt, 1));  // no such job
}

TEST_F(FileJobStoreTest, AppendNeedsTheWindowsFileAndRemovalsIgnoreFailures) {
  auto r = record();
  EXPECT_FALSE(store.append(window(0), r.id));
  EXPECT_FALSE(store.save(r, std::nullopt));  // no folder
  ASSERT_TRUE(store.create(r));
  writeText(store.audioFile(r.id), "abcd");
  store.removeAudio(r.id);
  EXPECT_FALSE(fs::exists(store.audioFile(r.id)));
  store.removeAudio(r.id);
  store.remove(r.id);
  EXPECT_FALSE(fs::exists(folder(r)));
  store.remove(r.id);
  EXPECT_FALSE(FileJobStore::open("/proc/tamsel-jobs", {}));
}

TEST(FileJobStoreRetention, ExpiresByAgeStrictly) {
  platform::testing::TempFolder temp{"jobretention"};
  const auto store = FileJobStore::open(temp.path(), {}).value();
  struct Case {
    JobState state;
    JobDate updated;
    std::optional<JobDate> ended;
    bool expired;
  };
  const std::vector<Case> cases{
      {{JobState::Finished{}}, kNow, ago(14 * kDay + 1000), true},
      {{JobState::Finished{}}, kNow, ago(14 * kDay), false},
      {{JobState::Cancelled{}}, ago(40 * kDay), ago(14 * kDay + 1000), true},
      {{JobState::Cancelled{}}, ago(40 * kDay), ago(13 * kDay), false},
      {{JobState::Finished{}}, ago(400 * kDay), std::nullopt, false},
      {{JobState::Failed{"x"}}, ago(29 * kDay), ago(29 * kDay), false},
      {{JobState::Failed{"x"}}, ago(30 * kDay), std::nullopt, false},
      {{JobState::Failed{"x"}}, ago(30 * kDay + 1), std::nullopt, true},
      {{JobState::Paused{}}, ago(31 * kDay), std::nullopt, true},
      {{JobState::WaitingForAudio{}}, ago(15 * kDay), ago(15 * kDay), false},
  };
  std::vector<FileJobRecord> records;
  std::vector<JobID> expected;
  for (const auto& c : cases) {
    records.push_back(record(c.state, "peer-a", c.updated, c.ended));
    if (c.expired) expected.push_back(records.back().id);
  }
  EXPECT_THAT(store.expired(records, kNow), UnorderedElementsAreArray(expected));
}

TEST(FileJobStoreRetention, KeepsAtMostTheOwnersLimit) {
  platform::testing::TempFolder temp{"jobretention"};
  const auto store = FileJobStore::open(temp.path(), {}).value();
  std::vector<FileJobRecord> records;
  for (int i = 0; i < 201; ++i) records.push_back(record({JobState::Queued{}}, "peer-a", ago(1000 + i)));
  // Another owner's jobs and jobs expired by age do not count towards peer-a's limit.
  for (int i = 0; i < 10; ++i) records.push_back(record({JobState::Queued{}}, "peer-b", ago(5 * kDay)));
  records.push_back(record({JobState::Paused{}}, "peer-a", ago(31 * kDay)));
  const JobID ancient = records.back().id;
  const JobID oldest = records[200].id;
  EXPECT_THAT(store.expired(records, kNow), UnorderedElementsAreArray({ancient, oldest}));

  records[17].state = {JobState::Finished{}};
  records[17].endedAt = kNow;
  EXPECT_THAT(store.expired(records, kNow), UnorderedElementsAreArray({ancient, records[17].id}));
}

// One save traced: the temporary state file is fsynced before it is renamed over "state.json", and
// the job folder after, so that the record a window line was committed under survives a crash.
TEST(FileJobStoreDurability, SavesInTheOrderFileSyncRenameFolderSync) {
  platform::testing::TempFolder temp{"jobstrace"};
  auto store = FileJobStore::open(temp.path(), {}).value();
  auto r = record();
  ASSERT_TRUE(store.create(r));
  const fs::path trace = temp.path() / "trace.txt";
  const std::string command = "TAMSEL_JOB_STORE_SAVE=" + temp.path().string() + "/" + r.id.rawValue.uuidString() +
                              " strace -f -y -qq -e trace=fsync,fdatasync,rename,renameat,renameat2 -o " +
                              trace.string() + " " + fs::read_symlink("/proc/self/exe").string() + " --gtest_filter=FileJobStoreDurability.OneSave" +
                              " >/dev/null 2>" + temp.path().string() + "/strace-errors.txt";
  if (std::system(command.c_str()) != 0) {
    const auto errors = readText(temp.path() / "strace-errors.txt");
    if (errors.find("ptrace") != std::string::npos || errors.find("Operation not permitted") != std::string::npos) {
      GTEST_SKIP() << "strace cannot trace here: " << errors;
    }
    FAIL() << command << ": " << errors;
  }
  std::vector<std::string> steps;
  std::istringstream lines(readText(trace));
  const std::string jobFolder = (temp.path() / r.id.rawValue.uuidString()).string();
  for (std::string line; std::getline(lines, line);) {
    if (line.find("rename") != std::string::npos && line.find(jobFolder + "/state.json\"") != std::string::npos) {
      steps.push_back("rename");
    } else if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) {
      if (line.find(".state.json.") != std::string::npos) steps.push_back("file fsync");
      if (line.find("<" + jobFolder + ">") != std::string::npos) steps.push_back("folder fsync");
    }
  }
  EXPECT_THAT(steps, ElementsAre("file fsync", "rename", "folder fsync")) << readText(trace);
}

// The traced child of the test above: one save of the job named in the environment.
TEST(FileJobStoreDurability, OneSave) {
  const char* job = std::getenv("TAMSEL_JOB_STORE_SAVE");
  if (!job) GTEST_SKIP() << "run by SavesInTheOrderFileSyncRenameFolderSync under strace";
  const fs::path folder(job);
  auto store = FileJobStore::open(folder.parent_path(), {}).value();
  auto loaded = store.loadAll([](std::string_view) {});
  ASSERT_EQ(loaded.size(), 1u);
  auto r = loaded[0].record;
  r.windowsCommitted = 0;
  r.updatedAt = JobDate::now();
  ASSERT_TRUE(store.save(r, std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace tamsel::link
