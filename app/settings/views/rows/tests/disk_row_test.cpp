// The disk-use row over a fixed measurement (its layout) and over a real packs root (its removals).
#include "app/settings/views/rows/disk_row.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <fstream>

#include "app/runtime/tests/runtime_test_support.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_rows {
namespace {

namespace fs = std::filesystem;
namespace kit = platform::ui::testing;
using engine::PackStorage::Pack;

std::string sizeOf(QWidget& root, const QString& lineName) {
  auto* line = kit::find(root, lineName);
  if (!line) return "<no line>";
  auto* size = kit::find<QLabel>(*line, "size");
  return size ? size->text().toStdString() : "<no size>";
}

void write(const fs::path& path, size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

class DiskRowTest : public ::testing::Test {
 protected:
  DiskRow::Services services(SettingsDiskState& state) {
    return {.state = state,
            .main = driven.main.executor(),
            .clock = clock,
            .packsRoot = root,
            .packInUse = [this] { return inUse; },
            .registryPacks = [this]() -> platform::async::Async<std::optional<std::vector<engine::MLXPackStore::Pack>>> {
              ++registryAsks;
              co_return registry;
            },
            .recordings = folder.path() / "dictations",
            .clearRecordings = [this] { fs::remove_all(folder.path() / "dictations"); },
            .reveal = [this](const fs::path& path) { revealed.push_back("reveal " + path.string()); },
            .openFolder = [this](const fs::path& path) { revealed.push_back("open " + path.string()); },
            .log = [this](std::string_view line) { lines.emplace_back(line); }};
  }
  // Drives the main queue, and Qt's events (the replaced blocks go later), until `done`.
  bool until(const std::function<bool()>& done) {
    return driven.main.runUntil([&] {
      kit::settle();
      return done();
    });
  }
  bool logged(const std::string& start) {
    return driven.main.runUntil([&] {
      for (const auto& line : lines)
        if (line.starts_with(start)) return true;
      return false;
    });
  }

  QApplication& qt = kit::app();
  testing::DrivenMain driven;
  platform::ManualClock clock;
  platform::testing::TempFolder folder{"disk-row"};
  fs::path root = folder.path() / "packs";
  std::optional<fs::path> inUse;
  std::optional<std::vector<engine::MLXPackStore::Pack>> registry;
  std::vector<std::string> lines, revealed;
  int registryAsks = 0;
};

// A settings body rebuilt at once drops a row that was just shown: the fetch its showing started
// must not run over the row that is gone.
TEST_F(DiskRowTest, ARowGoneBeforeItsFetchBeginsAsksNothing) {
  SettingsDiskState state({.main = driven.main.executor(), .measure = [] { return settings_pages::DiskUsage{}; }});
  auto* row = new DiskRow(services(state));
  row->show();
  delete row;
  driven.settle();
  EXPECT_EQ(registryAsks, 0);

  DiskRow kept(services(state));
  kept.show();
  EXPECT_TRUE(driven.main.runUntil([&] { return registryAsks == 1; })) << "a row that stays asks";
}

TEST_F(DiskRowTest, TheLinesFollowTheMeasurement) {
  const auto pack = [this](const std::string& name, int64_t unique, int64_t footprint) {
    return Pack{.url = root / name, .uniqueBytes = unique, .footprintBytes = footprint, .chunks = {}};
  };
  settings_pages::DiskUsage usage;
  usage.packs.groups = {{.packs = {pack("vesk-en", 1'200'000'000, 1'500'000'000)}, .sharedBytes = 0},
                        {.packs = {pack("a", 10'000, 900'000), pack("b", 20'000, 900'000), pack("c", 30'000, 900'000)},
                         .sharedBytes = 0}};
  usage.recordings = 0;
  usage.logs = 4096;
  SettingsDiskState state({.main = driven.main.executor(), .measure = [&usage] { return usage; }});
  registry = std::vector<engine::MLXPackStore::Pack>{
      {.id = "mlx-vesk-en", .name = "vesk", .manifestURL = "", .displayName = "Vesk English"},
      {.id = "a", .name = "Pack A", .manifestURL = ""},
      {.id = "a", .name = "second A", .manifestURL = ""}};
  inUse = root / "." / "vesk-en";
  DiskRow row(services(state));
  EXPECT_TRUE(kit::find<QProgressBar>(row, "diskBusy")) << "nothing measured yet";
  row.resize(460, 400);
  row.show();
  ASSERT_TRUE(driven.main.runUntil([&] { return state.usage() && !row.titles().empty(); }));
  kit::settle();
  EXPECT_FALSE(kit::find<QProgressBar>(row, "diskBusy"));

  auto* running = kit::find(row, "pack:vesk-en");
  ASSERT_TRUE(running);
  EXPECT_EQ(kit::find<QLabel>(*running, "packTitle")->text(), "Vesk English") << "found under mlx- and its folder name";
  EXPECT_TRUE(kit::find(*running, "inUse"));
  EXPECT_FALSE(kit::find(*running, "removePack"));
  EXPECT_EQ(sizeOf(row, "pack:vesk-en"), "1.5 GB") << "the pack in use shows its footprint";
  EXPECT_EQ(kit::find<QLabel>(*kit::find(row, "pack:a"), "packTitle")->text(), "Pack A") << "the first of an id wins";
  EXPECT_EQ(kit::find<QLabel>(*kit::find(row, "pack:c"), "packTitle")->text(), "c");
  EXPECT_EQ(sizeOf(row, "pack:b"), "20 KB");
  EXPECT_TRUE(kit::find(*kit::find(row, "pack:b"), "removePack"));
  ASSERT_TRUE(kit::find(row, "packGroup"));
  EXPECT_EQ(sizeOf(row, "line:Shared by these 3"), "None");
  EXPECT_FALSE(kit::find(row, "line:Shared between packs"));
  EXPECT_FALSE(kit::find(row, "line:Not used by any pack"));
  EXPECT_EQ(sizeOf(row, "line:Diagnostic recordings"), "None");
  EXPECT_FALSE(kit::find(row, "clearRecordings")) << "nothing to clear";
  EXPECT_EQ(sizeOf(row, "line:Log"), "4 KB");
  kit::snapshot(row, "settings_storage", "disk_row");

  kit::click(*kit::find<QPushButton>(row, "showRecordings"));
  EXPECT_EQ(revealed, (std::vector<std::string>{"open " + folder.path().string()})) << "no folder yet: its parent opens";
}

TEST_F(DiskRowTest, PacksChunksAndRecordingsAreRemovedAndMeasuredAgain) {
  write(root / "keep" / "model.bin", 20000);
  write(root / "spare" / "model.bin", 30000);
  write(root / ".chunks" / std::string(64, 'a'), 16384);
  write(folder.path() / "dictations" / "2026-12-20" / "take.wav", 5000);
  const settings_pages::DiskUsage::Locations where{.packsRoot = root, .recordings = folder.path() / "dictations", .log = folder.path() / "tamsel.log"};
  SettingsDiskState state({.main = driven.main.executor(), .measure = [where] { return settings_pages::DiskUsage::measure(where); }});
  inUse = root / "keep";
  DiskRow row(services(state));
  row.show();
  ASSERT_TRUE(until([&] { return kit::find(row, "pack:spare") != nullptr; }));

  // Remove…, then cancelled: nothing goes.
  kit::click(*kit::find<QPushButton>(*kit::find(row, "pack:spare"), "removePack"));
  ASSERT_TRUE(row.confirmation());
  EXPECT_EQ(row.confirmation()->text(), "Remove spare?");
  EXPECT_EQ(row.removing()->url, root / "spare");
  row.confirmation()->reject();
  kit::settle();
  EXPECT_FALSE(row.removing());
  EXPECT_TRUE(fs::exists(root / "spare"));

  kit::click(*kit::find<QPushButton>(*kit::find(row, "pack:spare"), "removePack"));
  kit::click(*kit::find<QPushButton>(*row.confirmation(), "confirmRemove"));
  ASSERT_TRUE(logged("STORAGE: removed pack spare, ")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines.back().ends_with(" bytes freed"));
  EXPECT_FALSE(fs::exists(root / "spare"));
  ASSERT_TRUE(until([&] { return kit::find(row, "pack:spare") == nullptr; })) << "measured again";

  ASSERT_TRUE(kit::find(row, "removeUnusedChunks"));
  kit::click(*kit::find<QPushButton>(row, "removeUnusedChunks"));
  ASSERT_TRUE(logged("STORAGE: removed unused chunks, "));
  EXPECT_NE(lines.back(), "STORAGE: removed unused chunks, 0 bytes");
  ASSERT_TRUE(until([&] { return kit::find(row, "removeUnusedChunks") == nullptr; }));

  // Clear…: the inline confirmation replaces it until Cancel.
  kit::click(*kit::find<QPushButton>(row, "clearRecordings"));
  kit::settle();
  EXPECT_TRUE(row.confirmClear());
  EXPECT_FALSE(kit::find(row, "clearRecordings"));
  kit::click(*kit::find<QPushButton>(row, "cancelClear"));
  kit::settle();
  ASSERT_TRUE(kit::find(row, "clearRecordings"));
  kit::click(*kit::find<QPushButton>(row, "clearRecordings"));
  kit::settle();
  kit::click(*kit::find<QPushButton>(row, "confirmClearButton"));
  ASSERT_TRUE(until([&] { return sizeOf(row, "line:Diagnostic recordings") == "None"; }));
  EXPECT_FALSE(fs::exists(folder.path() / "dictations"));
}

}  // namespace
}  // namespace tamsel::app::settings_rows
