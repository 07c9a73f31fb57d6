// The watch-report outbox written by two player processes at once (tamsel_outbox_peer): each save
// keeps the other's reports and drops only its own delivered ones; a process killed mid-save
// leaves a file that decodes with every report either had saved.
#include <signal.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "player/library/pending_watch_reports.h"

namespace tamsel::player {
namespace {

namespace fs = std::filesystem;
using platform::testing::readLine;
using platform::testing::RunningProgram;
using platform::testing::startProgram;

RunningProgram peer(const fs::path& file, const std::string& tag, int rounds) {
  return startProgram({platform::testing::buildPath(TAMSEL_OUTBOX_PEER), file.string(), tag, "12", std::to_string(rounds)}, {}, true);
}

// The lines a peer prints up to and including the first that starts with `until`.
std::vector<std::string> linesUntil(const RunningProgram& program, const std::string& until) {
  std::vector<std::string> lines;
  do lines.push_back(readLine(program));
  while (!lines.back().starts_with(until) && !lines.back().empty());
  return lines;
}

std::set<std::string> valuesOf(const std::vector<std::string>& lines, const std::string& prefix) {
  std::set<std::string> values;
  for (const auto& line : lines)
    if (line.starts_with(prefix)) values.insert(line.substr(prefix.size()));
  return values;
}

// The file's entries by id, with their positions; none when it does not decode.
std::optional<std::map<std::string, double>> stored(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto entries = PendingWatchReports::decode(text);
  if (!entries) return std::nullopt;
  std::map<std::string, double> positions;
  for (const auto& entry : *entries) positions[entry.id.uuidString()] = entry.payload.position;
  return positions;
}

TEST(SharedOutboxFile, TwoProcessesSavingAtOnceKeepEachOthersReports) {
  platform::testing::TempFolder folder("shared-outbox");
  const fs::path file = folder.path() / "pending-watch-reports.json";
  auto a = peer(file, "a", 300);
  auto b = peer(file, "b", 300);
  const auto fromA = linesUntil(a, "done"), fromB = linesUntil(b, "done");
  EXPECT_EQ(platform::testing::finishProgram(a).status, 0);
  EXPECT_EQ(platform::testing::finishProgram(b).status, 0);
  std::map<std::string, double> expected;
  for (const auto& id : valuesOf(fromA, "kept ")) expected[id] = 299;
  for (const auto& id : valuesOf(fromB, "kept ")) expected[id] = 299;
  ASSERT_EQ(expected.size(), 12u);
  EXPECT_EQ(stored(file), expected) << "both kept halves, at their last positions, and nothing delivered";
}

TEST(SharedOutboxFile, AProcessKilledMidSaveLeavesAWholeFileWithEveryReportSaved) {
  std::mt19937 random(171);
  for (int round = 0; round < 5; ++round) {
    platform::testing::TempFolder folder("shared-outbox-kill");
    const fs::path file = folder.path() / "pending-watch-reports.json";
    auto victim = peer(file, "v", 1'000'000);
    auto survivor = peer(file, "s", 200);
    const auto victims = valuesOf(linesUntil(victim, "saved 0"), "entry ");
    const int saves = std::uniform_int_distribution<int>(1, 200)(random);
    for (int n = 0; n < saves; ++n) (void)readLine(victim);
    ::kill(victim.pid, SIGKILL);
    (void)platform::testing::finishProgram(victim);
    const auto kept = valuesOf(linesUntil(survivor, "done"), "kept ");
    EXPECT_EQ(platform::testing::finishProgram(survivor).status, 0);
    const auto positions = stored(file);
    ASSERT_TRUE(positions) << "round " << round << ": the file does not decode";
    for (const auto& id : kept) EXPECT_EQ(positions->count(id), 1u) << "round " << round;
    for (const auto& id : victims) EXPECT_EQ(positions->count(id), 1u) << "round " << round << ": a killed process's report went";
    EXPECT_EQ(positions->size(), kept.size() + victims.size()) << "round " << round;
  }
}

}  // namespace
}  // namespace tamsel::player
