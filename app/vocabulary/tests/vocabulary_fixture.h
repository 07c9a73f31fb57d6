#pragma once
// The vocabulary page over a temporary container and voice root: the document, the take store, an
// app-group suite in a private folder, synced settings over a recording store and a scripted model
// download that finishes when the test says.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/vocabulary/vocabulary_model.h"
#include "platform/async/continuation.h"
#include "platform/async/main_queue.h"
#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::vocabulary::testing {

// The cloud store as the synced settings see it: every entry written is kept.
struct RecordingStore final : KeyValueStore {
  std::map<std::string, platform::DefaultsValue, std::less<>> entries;
  std::optional<platform::DefaultsDictionary> dictionary(std::string_view key) const override {
    const auto found = entries.find(key);
    if (found == entries.end()) return std::nullopt;
    const auto* dictionary = std::get_if<platform::DefaultsDictionary>(&found->second.storage);
    return dictionary ? std::optional(*dictionary) : std::nullopt;
  }
  void set(std::optional<platform::DefaultsValue> value, std::string_view key) override {
    if (value) entries.insert_or_assign(std::string(key), *value);
    else entries.erase(std::string(key));
  }
  bool synchronize() override { return true; }
};

inline std::vector<float> ramp(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
  return samples;
}

class VocabularyPageTest : public ::testing::Test {
 protected:
  using Source = WordTake::Source;

  // A take of `count` samples in the word's folder, kept as its current take with the selection.
  void giveTake(const std::string& spelling, Source source, std::optional<std::int64_t> synthesis = std::nullopt,
                bool reviewed = false, std::int64_t start = 0, std::int64_t end = 8000, std::size_t count = 8000) {
    std::filesystem::create_directories(voice.dir(spelling));
    const std::string id = "t" + std::to_string(++takes);
    WordTake take{.id = id, .source = source, .file = WordTake::fileName(id), .start = start, .end = end,
                  .synthesis = synthesis};
    ASSERT_TRUE(VocabularyVoice::writeWAV(ramp(count), voice.dir(spelling) / take.file));
    ASSERT_TRUE(voice.save(WordVoice{.spelling = spelling, .current = take, .reviewed = reviewed}));
  }
  void giveSample() {
    std::filesystem::create_directories(folder.path() / "voice");
    ASSERT_TRUE(VocabularyVoice::writeWAV(ramp(16000), folder.path() / "voice" / "voice-sample.wav"));
  }
  // Finishes the pending model download with `success`.
  void finishDownload(bool success) {
    ASSERT_TRUE(download) << "no download is running";
    auto pending = *download;
    download.reset();
    pending.resume(success);
    queue.runPending();
  }

  platform::testing::TempFolder folder{"vocabulary-page"};
  platform::ManualClock clock;
  platform::MainQueue queue;
  std::int64_t seconds = 1'700'000'000;
  int takes = 0;
  std::shared_ptr<platform::UserDefaults> suite = *platform::UserDefaults::openIn(folder.path() / "config", "group", clock);
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  std::shared_ptr<SyncedSettings> synced = SyncedSettings::make(suite, store, [] { return 1'800'000'000.0; });
  engine::vocabulary::DictationVocabulary document{{.container = folder.path() / "container",
                                                    .voiceRoot = folder.path() / "voice",
                                                    .log = [](const std::string&) {},
                                                    .now = [this] {
                                                      return engine::vocabulary::Date(std::chrono::seconds(seconds += 10));
                                                    }}};
  VocabularyVoice voice{{.root = folder.path() / "voice", .log = {}}};
  int downloads = 0;
  std::optional<platform::async::CheckedContinuation<bool>> download;
  VocabularyModel::Download downloadModel = [this]() -> platform::async::Async<std::expected<void, VoiceStoreError>> {
    ++downloads;
    const bool success = co_await platform::async::withCheckedContinuation<bool>(
        [this](platform::async::CheckedContinuation<bool> pending) { download.emplace(pending); });
    if (!success) co_return std::unexpected(VoiceStoreError{"no model"});
    (void)suite->set(true, VoiceClones::enabledKey);
    co_return std::expected<void, VoiceStoreError>{};
  };
  VocabularyModel::Environment environment(RivodArizoJob* job = nullptr) {
    return {.vocabulary = document, .voice = voice, .appGroup = suite, .synced = [this] { return synced; }, .job = job,
            .downloadModel = downloadModel, .main = queue.executor()};
  }
};

}  // namespace tamsel::app::vocabulary::testing
