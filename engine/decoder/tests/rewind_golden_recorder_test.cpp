// The golden recorder's bookkeeping on a bare cache: situation names and their once-only capture, the
// ring state's boundary, pulse and frontend files, and what a failed or refused save does.
#include "engine/decoder/rewind_golden_recorder.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "mx/io/safetensors.h"
#include "platform/base/file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

// Prefix 2, audio 4, bridge 2, task 2, text 6; `audioRows` rows allocated, three text tokens live.
std::shared_ptr<RingKVCache> cacheWith(int64_t audioRows) {
  auto c = std::make_shared<RingKVCache>(RingLayout(2, 4, 2, 2, 6), 2, 1, 4, 1, mx::float32);
  for (int64_t i = 0; i < audioRows; ++i) c->allocateAudioSlot(i);
  c->textCount = 3;
  c->rebuildLogMap();
  return c;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// One forward through both hooks, as the decoder drives them (outputs stand-ins of the right shape).
bool forward(RewindGoldenRecorder& r, const std::vector<int64_t>& slots, const RingKVCache& cache) {
  const mx::array input = mx::zeros({1, int32_t(slots.size()), 8});
  auto before = r.beginDecoder(input, slots, cache);
  if (!before) return false;
  r.endDecoder(std::move(*before), input, mx::zeros({1, 1, 5}), cache);
  return true;
}

TEST(RewindGoldenRecorderTest, NamesEachSituationOnceAndPhasesCaptureAgain) {
  platform::testing::TempFolder folder("golden-recorder");
  auto recorder = RewindGoldenRecorder::make(folder.path() / "a" / "b").value();
  RewindGoldenRecorder& r = *recorder;
  auto initial = cacheWith(4), wrapped = cacheWith(5);  // write index == audio slots is still initial
  struct Step {
    std::vector<int64_t> slots;
    const RingKVCache* cache;
    bool captured;
  };
  const std::vector<Step> steps{
      {{0, 1}, initial.get(), true},   // 1 prefix
      {{2}, initial.get(), true},      // 2 audio
      {{3, 4}, initial.get(), false},  // 3 audio again
      {{2}, wrapped.get(), true},      // 4 audio, wrapped
      {{6}, initial.get(), true},      // 5 bridge
      {{8, 9}, initial.get(), true},   // 6 task
      {{10}, initial.get(), true},     // 7 text-one
      {{11, 12}, initial.get(), true}, // 8 text-many
      {{}, initial.get(), false},      // 9 no slots: counted only
  };
  for (const Step& s : steps) EXPECT_EQ(forward(r, s.slots, *s.cache), s.captured) << r.decoderCalls;
  r.phase = "replay";
  r.appendIndex = 3;
  EXPECT_TRUE(forward(r, {10}, *initial));
  EXPECT_EQ(r.decoderCalls, 10);
  EXPECT_EQ(r.decoderCaptures, 8);
  EXPECT_EQ(namesIn(r.directory), (std::vector<std::string>{
                                      "decoder-0001-append-initial-prefix.safetensors",
                                      "decoder-0002-append-initial-audio.safetensors",
                                      "decoder-0004-append-wrapped-audio.safetensors",
                                      "decoder-0005-append-initial-bridge.safetensors",
                                      "decoder-0006-append-initial-task.safetensors",
                                      "decoder-0007-append-initial-text-one.safetensors",
                                      "decoder-0008-append-initial-text-many.safetensors",
                                      "decoder-0010-replay-initial-text-one.safetensors"}));
  const auto [arrays, metadata] = mx::load_safetensors(
      (r.directory / "decoder-0010-replay-initial-text-one.safetensors").string(), mx::Device{mx::Device::cpu});
  EXPECT_EQ(metadata, (std::unordered_map<std::string, std::string>{{"phase", "replay"}, {"append_index", "3"}}));
  // Six capture arrays, the argmax, hidden and logits, and before and after of two layers.
  EXPECT_EQ(arrays.size(), 6u + 3 + 8);
  EXPECT_EQ(arrays.at("write_slots").dtype(), mx::int32);
  EXPECT_EQ(arrays.at("cursors").to_vector<int32_t>(), (std::vector<int32_t>{4, 4, 0, 3}));
  EXPECT_EQ(arrays.at("log_map").shape(), (mx::Shape{16}));
  EXPECT_TRUE(arrays.contains("after_values_1"));
  EXPECT_TRUE(r.check().has_value());
}

TEST(RewindGoldenRecorderTest, PulseAndFrontendFiles) {
  platform::testing::TempFolder folder("golden-pulse");
  auto r = RewindGoldenRecorder::make(folder.path()).value();
  r->recordPulse({7, 40, 2, 3, 5, 1}, std::vector<int32_t>{11, 12, 13});
  const std::vector<float> pcm{0.5f, -0.25f, 1.0f}, mel{1, 2, 3, 4, 5, 6};
  r->recordFinalAudio(pcm, mel, 3);
  ASSERT_TRUE(r->check().has_value());
  const auto [pulse, pulseMeta] =
      mx::load_safetensors((folder.path() / "pulse-0007.safetensors").string(), mx::Device{mx::Device::cpu});
  EXPECT_EQ(pulse.at("tokens").to_vector<int32_t>(), (std::vector<int32_t>{11, 12, 13}));
  EXPECT_EQ(pulse.at("pulse").to_vector<int32_t>(), (std::vector<int32_t>{7, 40, 2, 3, 5, 1}));
  EXPECT_EQ(pulseMeta.size(), 2u);
  const auto frontend =
      mx::load_safetensors((folder.path() / "frontend.safetensors").string(), mx::Device{mx::Device::cpu}).first;
  EXPECT_EQ(frontend.at("scheduled_pcm").to_vector<float>(), pcm);
  EXPECT_EQ(frontend.at("expected_raw_log_mel").shape(), (mx::Shape{2, 3}));
  EXPECT_EQ(frontend.at("expected_raw_log_mel").to_vector<float>(), mel);
}

// An existing file is never replaced: the save fails, the error waits for check(), and the recorder
// captures and writes nothing more while the calls are still counted.
TEST(RewindGoldenRecorderTest, AFailedSaveIsKeptAndLaterSavesSkipped) {
  platform::testing::TempFolder folder("golden-failure");
  auto r = RewindGoldenRecorder::make(folder.path()).value();
  const fs::path existing = folder.path() / "decoder-0001-append-initial-text-one.safetensors";
  std::ofstream(existing) << "mine";
  auto cache = cacheWith(1);
  EXPECT_TRUE(forward(*r, {10}, *cache));
  EXPECT_EQ(platform::readFileText(existing, platform::file_limits::table).value(), "mine");
  EXPECT_EQ(r->decoderCaptures, 1);
  EXPECT_FALSE(forward(*r, {0}, *cache));
  r->recordPulse({1, 0, 0, 0, 0, 0}, {});
  EXPECT_EQ(r->decoderCalls, 2);
  EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{existing.filename().string()});
  const auto failed = r->check();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().description().find("File exists"), std::string::npos) << failed.error().description();

  // A folder removed under a fresh recorder: the same.
  auto gone = RewindGoldenRecorder::make(folder.path() / "gone").value();
  fs::remove(folder.path() / "gone");
  gone->recordPulse({1, 0, 0, 0, 0, 0}, {});
  EXPECT_FALSE(gone->check().has_value());

  // A folder that cannot be made.
  EXPECT_FALSE(RewindGoldenRecorder::make(existing / "below").has_value());
}

}  // namespace
}  // namespace tamsel::engine
