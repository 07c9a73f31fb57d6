#include "engine/driver/dictation_recording.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/driver/dictation_corpus.h"
#include "engine/tests/engine_test_support.h"
#include "platform/base/file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/small_disk.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::runProgram;

// 2026-12-14T23:00:39Z
const auto kWall = std::chrono::system_clock::from_time_t(1797289239);

std::vector<std::string> journal(const fs::path& folder) {
  std::vector<std::string> lines;
  std::ifstream in(folder / "events.jsonl");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using testing::fileBytes;

void writeBytes(const fs::path& file, size_t count) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(count, 'x');
}

class DictationRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DictationRecording::setLogger([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      logs_.push_back(line);
    });
    DictationRecording::setOnStop([this](const std::string& reason) {
      std::lock_guard lock(mutex_);
      stops_.push_back(reason);
    });
  }
  void TearDown() override {
    DictationRecording::setLogger(nullptr);
    DictationRecording::setOnStop(nullptr);
    DictationRecording::setKeepUnuploaded(false);
    DictationRecording::setKeepMarker(std::nullopt);
  }

  DictationRecordingOptions options(int64_t day = 1 << 30, int64_t total = 1 << 30) const {
    return {.base = folder_.path() / "store", .route = "macos", .model = "tiny", .pulseMs = 1000,
            .build = "b1", .maxBytesPerDay = day, .maxBytesTotal = total};
  }
  std::shared_ptr<DictationRecording> open(const DictationRecordingOptions& o,
                                           std::chrono::system_clock::time_point wall = kWall) {
    return DictationRecording::open(o, clock_, wall);
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(mutex_);
    return logs_;
  }
  std::vector<std::string> stops() {
    std::lock_guard lock(mutex_);
    return stops_;
  }

  platform::testing::TempFolder folder_{"dictrec"};
  platform::ManualClock clock_;
  std::mutex mutex_;
  std::vector<std::string> logs_;
  std::vector<std::string> stops_;
};

TEST_F(DictationRecordingTest, WavHeaderMatchesPythonStructPacking) {
  for (int64_t n : {0LL, 1LL, 16000LL, 1LL << 31}) {
    const std::string script =
        "import struct,sys; n=" + std::to_string(n) +
        "; d=(4*n)&0xffffffff; sys.stdout.write(struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', (36+4*n)&0xffffffff,"
        " b'WAVE', b'fmt ', 16, 3, 1, 16000, 64000, 4, 32, b'data', d).hex())";
    auto python = runProgram({TAMSEL_PYTHON, "-c", script});
    ASSERT_EQ(python.status, 0);
    const auto header = DictationRecording::wavHeader(n);
    std::string hex;
    for (uint8_t byte : header) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", byte);
      hex += pair;
    }
    EXPECT_EQ(hex, python.output) << n;
  }
}

TEST_F(DictationRecordingTest, AudioReadsBackSampleExactAndTheJournalFollowsTheCalls) {
  ::mode_t previous = ::umask(0);
  auto recording = open(options());
  ::umask(previous);
  ASSERT_TRUE(recording);
  const fs::path dir = recording->directory();
  EXPECT_EQ(dir, folder_.path() / "store" / "2026-12-14" / "2026-12-14T23-00-39Z");

  // sox carries samples as 32-bit integers, so multiples of 2^-23 are what it can read back exactly.
  std::vector<float> first(100), second(200);
  for (size_t i = 0; i < first.size(); ++i) first[i] = std::round(std::sin(0.1 * i) * 0x1p22) * 0x1p-23f;
  for (size_t i = 0; i < second.size(); ++i) second[i] = -1.0f + static_cast<float>(i) * 0x1p-23f;
  clock_.advance(250ms);
  recording->append(first);
  recording->append(second);
  recording->drain();
  // Before the audio is finished the header says 0 samples, whatever follows it.
  auto early = fileBytes(dir / "audio.wav");
  ASSERT_EQ(early.size(), 44u + 4 * 300);
  EXPECT_TRUE(std::equal(early.begin(), early.begin() + 44, DictationRecording::wavHeader(0).begin()));

  recording->pulse({.audioSamples = 300, .tokens = {7}, .raw = "r", .transcript = "t", .pulse = 1});
  clock_.advance(2s);
  recording->ended();
  recording->kept(std::nullopt, 0);
  recording->finishAudio();
  recording->close();
  recording->close();
  recording->remote("late", false);  // after close: never reaches the journal
  recording->drain();

  EXPECT_EQ(journal(dir), (std::vector<std::string>{
                              R"({"build":"b1","kind":"session","model":"tiny","pulseMs":1000,"route":"macos","t":0})",
                              R"({"appends":[100,200],"audio":0.01875,"kind":"pulse","pulse":1,"raw":"r","t":0.25,)"
                              R"("tokens":[7],"transcript":"t"})",
                              R"({"audio":0.01875,"kind":"end","t":2.25})",
                              R"({"after":0,"kind":"kept","t":2.25})",
                          }));
  const auto all = logs();
  EXPECT_EQ(all.front(), "DICTREC session 2026-12-14/2026-12-14T23-00-39Z route=macos");
  EXPECT_EQ(std::count(all.begin(), all.end(), "DICTREC closed 2026-12-14T23-00-39Z audio=0.0s"), 1);

  // Private to the user whatever the umask.
  for (const auto& [path, mode] : std::vector<std::pair<fs::path, unsigned>>{
           {folder_.path() / "store", 0700}, {dir.parent_path(), 0700}, {dir, 0700},
           {dir / "audio.wav", 0600}, {dir / "events.jsonl", 0600}}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode) << path;
  }

  // sox reads the samples back exactly and sees 16 kHz mono 32-bit float.
  if (!fs::exists("/usr/bin/sox")) GTEST_SKIP() << "sox is not installed";
  auto info = runProgram({"/usr/bin/sox", "--i", (dir / "audio.wav").string()});
  ASSERT_EQ(info.status, 0);
  EXPECT_NE(info.output.find("Channels       : 1"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Sample Rate    : 16000"), std::string::npos);
  EXPECT_NE(info.output.find("32-bit Floating Point PCM"), std::string::npos);
  auto raw = runProgram({"/usr/bin/sox", (dir / "audio.wav").string(), "-t", "f32", "-"});
  ASSERT_EQ(raw.status, 0);
  std::vector<float> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  ASSERT_EQ(raw.output.size(), expected.size() * 4);
  EXPECT_EQ(std::memcmp(raw.output.data(), expected.data(), raw.output.size()), 0);
}

TEST_F(DictationRecordingTest, ADictationWithoutAudioIsAnEmptyWaveAndHistoryIsAFile) {
  auto o = options();
  o.policies = DictationPolicies{.encoderPolicy = "enc", .decodePolicy = "dec"};
  o.policies->historyAudio = std::vector<float>{0.25f, -0.5f};
  o.policies->draftHead = false;
  o.device = "laptop";
  auto recording = open(o);
  ASSERT_TRUE(recording);
  recording->append({});  // an empty append still counts as one
  recording->mailbox(3);
  recording->close();
  recording->drain();
  const fs::path dir = recording->directory();
  const auto wav = fileBytes(dir / "audio.wav");
  const auto empty = DictationRecording::wavHeader(0);
  EXPECT_EQ(wav, std::vector<uint8_t>(empty.begin(), empty.end()));
  auto history = fileBytes(dir / "history.wav");
  ASSERT_EQ(history.size(), 52u);
  EXPECT_TRUE(std::equal(history.begin(), history.begin() + 44, DictationRecording::wavHeader(2).begin()));
  EXPECT_EQ(journal(dir), (std::vector<std::string>{
                              R"({"build":"b1","decodePolicy":"dec","device":"laptop","draftHead":false,)"
                              R"("encoderPolicy":"enc","historyAudio":"history.wav","kind":"session",)"
                              R"("model":"tiny","pulseMs":1000,"route":"macos","t":0})",
                              R"({"appends":[0],"kind":"mailbox","sid":3,"t":0})",
                          }));
}

TEST_F(DictationRecordingTest, FoldersOpenedInTheSameSecondTakeNumberedNames) {
  std::vector<std::shared_ptr<DictationRecording>> recordings;
  for (int i = 0; i < 3; ++i) recordings.push_back(open(options()));
  const fs::path day = folder_.path() / "store" / "2026-12-14";
  EXPECT_EQ(recordings[0]->directory(), day / "2026-12-14T23-00-39Z");
  EXPECT_EQ(recordings[1]->directory(), day / "2026-12-14T23-00-39Z-2");
  EXPECT_EQ(recordings[2]->directory(), day / "2026-12-14T23-00-39Z-3");
  for (auto& recording : recordings) recording->drain();
}

TEST_F(DictationRecordingTest, ARecordingOverItsCapStopsItsAudioOnceAndKeepsItsJournal) {
  // The session record alone is this many bytes; the cap leaves room for exactly 10 samples more.
  const std::string session =
      R"({"build":"b1","kind":"session","model":"tiny","pulseMs":1000,"route":"macos","t":0})";
  const int64_t cap = static_cast<int64_t>(session.size() + 1) + 40;
  auto recording = open(options(cap));
  ASSERT_TRUE(recording);
  recording->append(std::vector<float>(10, 0.5f));  // bytes == cap: goes on
  recording->drain();
  EXPECT_TRUE(stops().empty());
  recording->append(std::vector<float>(1, 0.5f));  // one sample over
  recording->append(std::vector<float>(5, 0.5f));  // dropped
  recording->ended();
  recording->drain();
  const std::string reason = "a dictation over " + std::to_string(cap) + " bytes: its audio stopped";
  EXPECT_EQ(stops(), std::vector<std::string>{reason});
  const auto all = logs();
  EXPECT_EQ(std::count(all.begin(), all.end(),
                       "DICTREC session over " + std::to_string(cap) + " bytes: audio stops here"),
            1);
  const fs::path dir = recording->directory();
  auto wav = fileBytes(dir / "audio.wav");
  ASSERT_EQ(wav.size(), 44u + 11 * 4);
  EXPECT_TRUE(std::equal(wav.begin(), wav.begin() + 44, DictationRecording::wavHeader(11).begin()));
  EXPECT_EQ(journal(dir).back(), R"({"appends":[10,1,5],"audio":0.0006875,"kind":"end","t":0})");
}

// The store's disk fills up mid-dictation: the audio stops at the last whole sample (its header says
// so, as sox reads it), once; a journal line that cannot go in is left out whole, said once, and the
// lines that fit later go in; an opening on the full disk leaves no half-made folder; once space
// returns the next dictation records.
TEST_F(DictationRecordingTest, AFullDiskStopsTheAudioOnceLeavesWholeFilesAndTheNextDictationRecords) {
  fs::path disk;
  if (!platform::testing::onASmallDisk("128k", disk)) return;
  auto o = options();
  o.base = disk / "store";
  auto recording = open(o);
  ASSERT_TRUE(recording);
  const fs::path dir = recording->directory();
  recording->append(std::vector<float>(1000, 0.25f));
  recording->drain();
  // Room for part of the next chunk only, so that its write stops midway.
  const auto filler = platform::testing::fillDisk(disk);
  fs::resize_file(filler, fs::file_size(filler) - 6000);
  recording->append(std::vector<float>(4000, 0.5f));
  recording->append(std::vector<float>(10, 0.5f));
  recording->mailbox(3);
  recording->drain();
  platform::testing::fillDisk(disk);
  recording->remote(std::string(5000, 'w'), false);  // more than the journal's last page holds
  recording->remote(std::string(6000, 'w'), false);
  recording->ended();  // fits in that page
  recording->drain();
  EXPECT_FALSE(open(o, kWall + 1s)) << "opened on a full disk";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.parent_path()), fs::directory_iterator()), 1)
      << "a half-made recording was left";

  const auto stopped = stops();
  ASSERT_EQ(stopped.size(), 1u) << ::testing::PrintToString(stopped);
  EXPECT_EQ(stopped[0], "cannot write audio.wav of " + dir.filename().string() + ": No space left on device");
  const auto all = logs();
  EXPECT_EQ(std::ranges::count_if(all, [](const std::string& l) { return l.starts_with("DICTREC cannot write "); }), 2)
      << ::testing::PrintToString(all);
  EXPECT_EQ(std::ranges::count(all, "DICTREC events.jsonl of " + dir.filename().string() + " written again"), 1);
  auto info = runProgram({"/usr/bin/sox", "--i", "-s", (dir / "audio.wav").string()});
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_EQ(info.output, "1000\n");
  EXPECT_EQ(fs::file_size(dir / "audio.wav"), 44u + 4000);
  EXPECT_EQ(journal(dir), (std::vector<std::string>{
                              R"({"build":"b1","kind":"session","model":"tiny","pulseMs":1000,"route":"macos","t":0})",
                              R"({"appends":[1000,4000,10],"kind":"mailbox","sid":3,"t":0})",
                              R"({"audio":0.0625,"kind":"end","t":0})",
                          }));

  fs::remove(filler);
  auto next = open(o, kWall + 2s);
  ASSERT_TRUE(next);
  next->append(std::vector<float>(8000, 0.5f));
  next->ended();
  next->close();
  next->drain();
  auto again = runProgram({"/usr/bin/sox", "--i", "-s", (next->directory() / "audio.wav").string()});
  EXPECT_EQ(again.output, "8000\n");
  EXPECT_EQ(journal(next->directory()).size(), 2u);
}

TEST_F(DictationRecordingTest, StoreAndDayCapsRefuseAnOpeningWithTheirReasons) {
  const fs::path store = folder_.path() / "store";
  writeBytes(store / "2026-12-13" / "s" / "audio.wav", 600);
  writeBytes(store / "2026-12-14" / "s" / "audio.wav", 400);

  EXPECT_FALSE(open(options(1 << 20, 1000)));  // total exactly at the cap
  const std::string total = "1000 bytes of recordings not uploaded yet, over the 1000-byte cap";
  EXPECT_EQ(stops(), std::vector<std::string>{total});
  EXPECT_EQ(logs(), std::vector<std::string>{"DICTREC " + total + ": not recording"});

  EXPECT_FALSE(open(options(400, 1001)));  // one byte under the store cap, but the day is at its cap
  const std::string day = "day cap reached (400 bytes in 2026-12-14, a UTC day)";
  EXPECT_EQ(stops().back(), day);
  EXPECT_EQ(logs().back(), "DICTREC " + day + ": not recording");

  auto recording = open(options(401, 1002));
  ASSERT_TRUE(recording);
  recording->drain();
}

TEST_F(DictationRecordingTest, TotalsAreReusedForSixtySecondsPerBaseDayAndCap) {
  const fs::path store = folder_.path() / "store";
  auto first = open(options(1 << 20, 1000));
  ASSERT_TRUE(first);
  first->drain();
  writeBytes(store / "2026-12-14" / "big" / "audio.wav", 5000);
  clock_.advance(59s);
  auto cached = open(options(1 << 20, 1000));  // the cached totals miss the new 5000 bytes
  ASSERT_TRUE(cached);
  cached->drain();
  EXPECT_FALSE(open(options(1 << 20, 1001)));  // another cap computes afresh
  clock_.advance(2s);
  EXPECT_FALSE(open(options(1 << 20, 1000)));  // and so does the same key after 60 s
  EXPECT_TRUE(stops().back().starts_with("5"));
}

TEST_F(DictationRecordingTest, PruningDeletesOldestDaysButNeverTheNewest) {
  const fs::path store = folder_.path() / "store";
  writeBytes(store / "2026-12-01" / "a" / "audio.wav", 300);
  writeBytes(store / "2026-12-02" / "a" / "audio.wav", 300);
  writeBytes(store / "2026-12-03" / "a" / "audio.wav", 300);
  writeBytes(store / ".hidden" / "x", 5000);
  EXPECT_EQ(DictationRecording::prune(store, 650), 600);
  EXPECT_FALSE(fs::exists(store / "2026-12-01"));
  EXPECT_TRUE(fs::exists(store / "2026-12-02"));
  EXPECT_EQ(DictationRecording::prune(store, 100), 300);  // the newest day stays, over the cap
  EXPECT_TRUE(fs::exists(store / "2026-12-03"));
  EXPECT_TRUE(fs::exists(store / ".hidden"));
  EXPECT_EQ(logs(), (std::vector<std::string>{"DICTREC pruned 2026-12-01", "DICTREC pruned 2026-12-02"}));
  EXPECT_EQ(DictationRecording::prune(folder_.path() / "missing", 0), 0);

  // An opening that pruned down to a single oversized day is refused with the store reason.
  writeBytes(store / "2026-12-14" / "a" / "audio.wav", 300);
  EXPECT_FALSE(open(options(1 << 20, 250)));
  EXPECT_EQ(stops().back(), "300 bytes of recordings not uploaded yet, over the 250-byte cap");
}

TEST_F(DictationRecordingTest, CorpusKeepingPruningDeletesOnlyUploadedOrUnmarkedRecordings) {
  const fs::path store = folder_.path() / "store";
  writeBytes(store / "2026-12-01" / "s1" / "audio.wav", 100);
  writeBytes(store / "2026-12-01" / "s1" / "uploaded.json", 2);
  writeBytes(store / "2026-12-01" / "s2" / "audio.wav", 100);
  writeBytes(store / "2026-12-02" / "s1" / "audio.wav", 100);
  writeBytes(store / "2026-12-02" / "s1" / "uploaded.json", 2);
  writeBytes(store / "2026-12-03" / "s1" / "audio.wav", 100);
  writeBytes(store / "2026-12-03" / "s1" / "uploaded.json", 2);
  DictationRecording::setKeepUnuploaded(true);

  EXPECT_EQ(DictationRecording::prune(store, 0), 100);  // every uploaded one goes, the newest day's too
  EXPECT_TRUE(fs::exists(store / "2026-12-01" / "s2"));
  EXPECT_FALSE(fs::exists(store / "2026-12-02"));  // left empty, removed
  EXPECT_FALSE(fs::exists(store / "2026-12-03"));
  EXPECT_EQ(logs(), (std::vector<std::string>{"DICTREC pruned 2026-12-01/s1 (uploaded)",
                                              "DICTREC pruned 2026-12-02/s1 (uploaded)",
                                              "DICTREC pruned 2026-12-03/s1 (uploaded)"}));

  writeBytes(store / "2026-12-04" / "kept" / "audio.wav", 100);
  writeBytes(store / "2026-12-04" / "kept" / "keep.me", 1);
  DictationRecording::setKeepMarker("keep.me");
  EXPECT_EQ(DictationRecording::prune(store, 150), 101);
  EXPECT_FALSE(fs::exists(store / "2026-12-01"));
  EXPECT_EQ(logs().back(), "DICTREC pruned 2026-12-01/s2 (not for the corpus)");
  EXPECT_TRUE(fs::exists(store / "2026-12-04" / "kept"));
}

// Run as a child process by the test below: records, then dies without finishing the audio.
TEST_F(DictationRecordingTest, ChildRecordsThenIsKilled) {
  const char* base = std::getenv("TAMSEL_DICTREC_CHILD");
  if (!base) GTEST_SKIP() << "runs only as the child of KilledProcessLeavesItsSamplesBehindAZeroHeader";
  auto o = options();
  o.base = base;
  auto recording = open(o);
  ASSERT_TRUE(recording);
  recording->append(std::vector<float>{0.25f, 0.5f, -0.75f});
  recording->drain();
  // The fixture's own folder is unused here, and the kill skips its destructor.
  std::error_code ignored;
  fs::remove_all(folder_.path(), ignored);
  ::kill(::getpid(), SIGKILL);
}

TEST_F(DictationRecordingTest, KilledProcessLeavesItsSamplesBehindAZeroHeader) {
  const fs::path base = folder_.path() / "child";
  auto child = runProgram({"/proc/self/exe", "--gtest_filter=DictationRecordingTest.ChildRecordsThenIsKilled"},
                          {"TAMSEL_DICTREC_CHILD=" + base.string()});
  ASSERT_TRUE(WIFSIGNALED(child.status)) << child.output;
  auto wav = fileBytes(base / "2026-12-14" / "2026-12-14T23-00-39Z" / "audio.wav");
  ASSERT_EQ(wav.size(), 44u + 12);
  EXPECT_TRUE(std::equal(wav.begin(), wav.begin() + 44, DictationRecording::wavHeader(0).begin()));
  const float expected[] = {0.25f, 0.5f, -0.75f};
  EXPECT_EQ(std::memcmp(wav.data() + 44, expected, sizeof expected), 0);
  // The corpus reads such a file in full, its header repaired.
  EXPECT_EQ(DictationCorpus::recordedSamples(base / "2026-12-14" / "2026-12-14T23-00-39Z" / "audio.wav").value(),
            std::vector<float>(std::begin(expected), std::end(expected)));
}

}  // namespace
}  // namespace tamsel::engine
