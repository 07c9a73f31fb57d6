// The "Download a model" row over ModelDownloads with a scripted hub: its offer, progress, refusal
// and installed states (snapshots), and what its buttons do.
#include "app/settings/views/rows/model_download_row.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <fstream>
#include <condition_variable>
#include <mutex>

#include "app/runtime/tests/runtime_test_support.h"
#include "app/settings/tests/scripted_hub.h"
#include "platform/async/continuation.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_rows {
namespace {

namespace fs = std::filesystem;
namespace kit = platform::ui::testing;
using testing::ScriptedHub;

const std::string small = "Qwen/Qwen3-ASR-0.6B";

class ModelDownloadRowTest : public ::testing::Test {
 protected:
  ModelDownloads::Services services() {
    return {.main = driven.main.executor(),
            .fetch = [this](std::string repo, platform::hub::HubCallbacks callbacks) { return hub.fetch(std::move(repo), std::move(callbacks)); },
            .cache = platform::hub::HubCache(folder.path() / "hub"),
            .prepare = [this](fs::path dir) {
              {
                std::unique_lock lock(preparedMutex);
                prepared.push_back(dir);
                released.wait(lock, [this] { return !holding; });  // on the pool, as the converter would
              }
              return prepare(std::move(dir));
            }};
  }
  static platform::async::Async<std::expected<std::string, std::string>> prepare(fs::path dir) {
    if (!fs::exists(dir / "config.json")) co_return std::unexpected(dir.string() + " holds no config.json: it is not a model folder");
    co_return "Made the pack; Tamsel switches to it now";
  }
  // A finished download in the cache, as the hub client leaves it.
  fs::path cached(const std::string& repo, std::size_t bytes) {
    platform::hub::HubCache cache(folder.path() / "hub");
    const std::string commit(40, 'a');
    fs::create_directories(cache.repoFolder(repo) / "blobs");
    std::ofstream(cache.blob(repo, std::string(40, 'b'))) << std::string(bytes, 'x');
    (void)cache.link(repo, commit, {.path = "config.json", .size = bytes, .blobId = std::string(40, 'b')});
    (void)cache.writeRef(repo, "main", commit);
    return cache.snapshot(repo, commit);
  }
  std::string detailOf(QWidget& row, const std::string& title) {
    auto* line = kit::find<views::SettingLine>(row, QString::fromStdString("offer:" + title));
    return line && line->detail() ? kit::shownText(*line->detail()).toStdString() : "<none>";
  }
  bool until(const std::function<bool()>& done) {
    return driven.main.runUntil([&] {
      kit::settle();
      return done();
    });
  }

  QApplication& qt = kit::app();
  testing::DrivenMain driven;
  platform::testing::TempFolder folder{"model-download-row"};
  ScriptedHub hub;
  void TearDown() override { hold(false); }
  // While held, a preparation waits, as a long conversion does.
  void hold(bool on) {
    {
      std::lock_guard lock(preparedMutex);
      holding = on;
    }
    released.notify_all();
  }

  std::mutex preparedMutex;
  std::condition_variable released;
  bool holding = false;            // guarded by preparedMutex
  std::vector<fs::path> prepared;  // guarded by preparedMutex: prepare runs on the pool
};

TEST_F(ModelDownloadRowTest, OfferProgressRefusalAndInstalled) {
  ModelDownloads downloads(services());
  ModelDownloadRow row(downloads, [] { return std::nullopt; });
  row.resize(520, 240);
  row.show();
  kit::settle();
  EXPECT_EQ(detailOf(row, "Qwen3-ASR-0.6B"), "The default, the smaller model");
  kit::snapshot(row, "model_download_row", "offer");

  // The click lands where the pointer is: the widget under the button's middle is the button.
  auto* download = kit::find<QPushButton>(row, "download:Qwen3-ASR-0.6B");
  ASSERT_TRUE(download);
  const QPoint at = download->mapTo(&row, download->rect().center());
  ASSERT_EQ(row.childAt(at), download);
  kit::click(*row.childAt(at), row.childAt(at)->mapFrom(&row, at));
  ASSERT_TRUE(until([&] { return hub.waiting(); }));
  hub.callbacks.progress({.done = 720'000'000, .total = 1'800'000'000, .file = "model.safetensors"});
  ASSERT_TRUE(until([&] { return detailOf(row, "Qwen3-ASR-0.6B") == "Downloading Qwen3-ASR-0.6B · 40% (720 MB of 1.8 GB)"; }))
      << detailOf(row, "Qwen3-ASR-0.6B");
  EXPECT_TRUE(kit::find<QPushButton>(row, "cancel:Qwen3-ASR-0.6B"));
  kit::snapshot(row, "model_download_row", "progress");
  hub.callbacks.waiting(true);
  ASSERT_TRUE(until([&] { return detailOf(row, "Qwen3-ASR-0.6B") == "Waiting for the network · 40%"; }));

  platform::hub::HubError refused{.kind = platform::hub::HubErrorKind::refused, .repo = small,
                                  .address = "https://huggingface.co", .status = 403};
  hub.end(std::unexpected(refused));
  ASSERT_TRUE(until([&] { return kit::find<QPushButton>(row, "tryAgain:Qwen3-ASR-0.6B") != nullptr; }));
  EXPECT_EQ(detailOf(row, "Qwen3-ASR-0.6B"), refused.userText());
  kit::snapshot(row, "model_download_row", "refusal");

  // Try again: this time the hub serves it, and the folder is read.
  kit::click(*kit::find<QPushButton>(row, "tryAgain:Qwen3-ASR-0.6B"));
  ASSERT_TRUE(until([&] { return hub.waiting(); }));
  hold(true);
  hub.end(cached(small, 1'500'000));
  ASSERT_TRUE(until([&] { return detailOf(row, "Qwen3-ASR-0.6B") == "Making a pack of Qwen3-ASR-0.6B…"; }))
      << detailOf(row, "Qwen3-ASR-0.6B");
  EXPECT_FALSE(kit::find<QPushButton>(row, "cancel:Qwen3-ASR-0.6B")) << "the converter runs to its end";
  kit::snapshot(row, "model_download_row", "preparing");
  hold(false);
  ASSERT_TRUE(until([&] { return kit::find<QPushButton>(row, "remove:Qwen3-ASR-0.6B") != nullptr; }));
  EXPECT_EQ(detailOf(row, "Qwen3-ASR-0.6B"), "1.5 MB on disk. Made the pack; Tamsel switches to it now");
  EXPECT_EQ(hub.asked, (std::vector<std::string>{small, small}));
  kit::snapshot(row, "model_download_row", "installed");

  kit::click(*kit::find<QPushButton>(row, "remove:Qwen3-ASR-0.6B"));
  ASSERT_TRUE(until([&] { return kit::find<QPushButton>(row, "download:Qwen3-ASR-0.6B") != nullptr; }));
  EXPECT_FALSE(fs::exists(platform::hub::HubCache(folder.path() / "hub").repoFolder(small)));
}

// What the cache already holds shows as downloaded; a cancel goes back to the offer.
TEST_F(ModelDownloadRowTest, TheCacheAndACancel) {
  cached("Qwen/Qwen3-ASR-1.7B", 4'100'000);
  ModelDownloads downloads(services());
  ModelDownloadRow row(downloads, [] { return std::nullopt; });
  row.show();
  kit::settle();
  EXPECT_EQ(detailOf(row, "Qwen3-ASR-1.7B"), "4.1 MB on disk");
  EXPECT_TRUE(kit::find<QPushButton>(row, "remove:Qwen3-ASR-1.7B"));

  kit::click(*kit::find<QPushButton>(row, "download:Qwen3-ASR-0.6B"));
  ASSERT_TRUE(until([&] { return hub.waiting(); }));
  kit::click(*kit::find<QPushButton>(row, "cancel:Qwen3-ASR-0.6B"));
  hub.end(std::unexpected(platform::hub::HubError{.kind = platform::hub::HubErrorKind::cancelled, .repo = small}));
  ASSERT_TRUE(until([&] { return kit::find<QPushButton>(row, "download:Qwen3-ASR-0.6B") != nullptr; }));
  EXPECT_EQ(detailOf(row, "Qwen3-ASR-0.6B"), "The default, the smaller model");
}

// A model removed behind the settings' back (`Tamsel model remove` in a terminal) leaves the row when
// its window is activated again: its size on disk is no longer shown.
TEST_F(ModelDownloadRowTest, ARemovalElsewhereShowsWhenTheWindowComesBack) {
  cached(small, 1'500'000);
  ModelDownloads downloads(services());
  ModelDownloadRow row(downloads, [] { return std::nullopt; });
  row.show();
  kit::settle();
  EXPECT_EQ(detailOf(row, "Qwen3-ASR-0.6B"), "1.5 MB on disk");
  fs::remove_all(platform::hub::HubCache(folder.path() / "hub").repoFolder(small));
  EXPECT_EQ(detailOf(row, "Qwen3-ASR-0.6B"), "1.5 MB on disk") << "nothing told the row yet";
  // The user was in another window (the terminal), then comes back.
  QWidget terminal;
  terminal.show();
  terminal.activateWindow();
  kit::settle();
  ASSERT_FALSE(row.isActiveWindow());
  row.activateWindow();
  kit::settle();
  ASSERT_TRUE(row.isActiveWindow());
  ASSERT_TRUE(until([&] { return detailOf(row, "Qwen3-ASR-0.6B") == "The default, the smaller model"; }))
      << detailOf(row, "Qwen3-ASR-0.6B");
  EXPECT_TRUE(kit::find<QPushButton>(row, "download:Qwen3-ASR-0.6B"));
}

// An open window that stays in front sees the removal too: the cache's folder is watched.
TEST_F(ModelDownloadRowTest, ARemovalElsewhereShowsInAWindowLeftOpen) {
  cached(small, 1'500'000);
  ModelDownloads downloads(services());
  ModelDownloadRow row(downloads, [] { return std::nullopt; });
  row.show();
  kit::settle();
  ASSERT_EQ(detailOf(row, "Qwen3-ASR-0.6B"), "1.5 MB on disk");
  fs::remove_all(platform::hub::HubCache(folder.path() / "hub").repoFolder(small));
  ASSERT_TRUE(until([&] { return detailOf(row, "Qwen3-ASR-0.6B") == "The default, the smaller model"; }))
      << detailOf(row, "Qwen3-ASR-0.6B");
  EXPECT_TRUE(kit::find<QPushButton>(row, "download:Qwen3-ASR-0.6B"));
}

// "Use a model folder…": the chooser's folder is checked the way a download is, and the line says how it went.
TEST_F(ModelDownloadRowTest, AChosenFolderIsChecked) {
  ModelDownloads downloads(services());
  std::optional<fs::path> chosen = folder.path() / "mine";
  fs::create_directories(*chosen);
  ModelDownloadRow row(downloads, [&] { return chosen; });
  row.show();
  auto* choose = kit::find<QPushButton>(row, "chooseModelFolder");
  ASSERT_TRUE(choose);
  const auto folderLine = [&] {
    auto* line = kit::find<views::SettingLine>(row, "modelFolder");
    return line && line->detail() ? kit::shownText(*line->detail()).toStdString() : "<none>";
  };
  kit::click(*choose);
  kit::settle();
  const std::string refusal = chosen->string() + " holds no config.json: it is not a model folder";
  ASSERT_TRUE(until([&] { return folderLine() == refusal; })) << folderLine();
  std::ofstream(*chosen / "config.json") << "{}";
  kit::click(*kit::find<QPushButton>(row, "chooseModelFolder"));
  ASSERT_TRUE(until([&] { return folderLine() == "Made the pack; Tamsel switches to it now"; })) << folderLine();
  std::lock_guard lock(preparedMutex);
  EXPECT_EQ(prepared, (std::vector<fs::path>{*chosen, *chosen}));
}

// The forced aligner's row in the same section: its one offer from the hub, downloaded by a click where
// the pointer is and made a pack by its own preparation; its folder line says what the user's folder
// pack is before any choice, and the chooser's folder goes the same way; Tab walks its buttons.
TEST_F(ModelDownloadRowTest, TheAlignersRowOffersTheHubsAlignerAndAFolder) {
  const std::string aligner = "Qwen/Qwen3-ForcedAligner-0.6B";
  auto made = services();
  made.offers = std::vector<ModelDownloads::Offer>{{aligner, "Qwen3-ForcedAligner-0.6B", "Times the words of file transcriptions"}};
  made.folderLine = "File transcriptions time their words with the aligner of your folder, /packs/qwen3-forcedaligner-0.6b-folder.";
  ModelDownloads downloads(std::move(made));
  std::optional<fs::path> chosen = folder.path() / "my aligner";
  fs::create_directories(*chosen);
  std::ofstream(*chosen / "config.json") << "{}";
  ModelDownloadRow row(downloads, [&] { return chosen; },
                       {.name = "model.aligner", .folderTitle = "Use an aligner folder…", .folderButton = "chooseAlignerFolder"});
  row.resize(520, 160);
  row.show();
  kit::settle();
  EXPECT_EQ(row.objectName(), "model.aligner");
  EXPECT_EQ(detailOf(row, "Qwen3-ForcedAligner-0.6B"), "Times the words of file transcriptions");
  EXPECT_EQ(kit::find<views::SettingLine>(row, "offer:Qwen3-ASR-0.6B"), nullptr) << "the speech models are the other row's";
  auto* folderLine = kit::find<views::SettingLine>(row, "modelFolder");
  ASSERT_TRUE(folderLine && folderLine->detail());
  EXPECT_EQ(kit::shownText(*folderLine->detail()).toStdString(), *downloads.folderLine());
  kit::snapshot(row, "model_download_row", "aligner");

  auto* download = kit::find<QPushButton>(row, "download:Qwen3-ForcedAligner-0.6B");
  auto* choose = kit::find<QPushButton>(row, "chooseAlignerFolder");
  ASSERT_TRUE(download && choose);
  download->setFocus();
  QTest::keyClick(download, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), choose);

  const QPoint at = download->mapTo(&row, download->rect().center());
  ASSERT_EQ(row.childAt(at), download);
  kit::click(*row.childAt(at), row.childAt(at)->mapFrom(&row, at));
  ASSERT_TRUE(until([&] { return hub.waiting(); }));
  hub.end(cached(aligner, 2'000'000));
  ASSERT_TRUE(until([&] { return kit::find<QPushButton>(row, "remove:Qwen3-ForcedAligner-0.6B") != nullptr; }));
  EXPECT_EQ(hub.asked, std::vector<std::string>{aligner});

  kit::click(*kit::find<QPushButton>(row, "chooseAlignerFolder"));
  ASSERT_TRUE(until([&] {
    auto* line = kit::find<views::SettingLine>(row, "modelFolder");
    return line && line->detail() && kit::shownText(*line->detail()) == "Made the pack; Tamsel switches to it now";
  }));
  std::lock_guard lock(preparedMutex);
  ASSERT_EQ(prepared.size(), 2u);
  EXPECT_EQ(prepared.back(), *chosen);
}

}  // namespace
}  // namespace tamsel::app::settings_rows
