// The volume ducker over an in-memory output volume and a manual clock: every write with its time,
// the two counters' races, and a restore that cannot read where to start from.
#include "app/coordination/volume_ducker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <mutex>
#include <utility>

#include "app/coordination/resident_preferences.h"
#include "platform/audio_output/output_volume.h"

namespace tamsel::app::coordination {
namespace {

using namespace std::chrono_literals;

struct Write {
  long ms;
  float volume;
};

// The stored volume, each write with the clock's time, and reads that fail while told.
class TimedVolume final : public platform::OutputVolume {
 public:
  explicit TimedVolume(platform::Clock& clock, float volume) : clock_(clock), volume_(volume) {}
  std::expected<float, platform::AudioError> volume() override {
    std::lock_guard lock(mutex_);
    if (readFails) return std::unexpected(platform::AudioError{"read the output volume", "gone"});
    return volume_;
  }
  std::expected<void, platform::AudioError> setVolume(float volume) override {
    std::lock_guard lock(mutex_);
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    writes_.push_back({static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count()), volume_});
    return {};
  }
  std::vector<Write> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(writes_, {});
  }
  float current() {
    std::lock_guard lock(mutex_);
    return volume_;
  }
  bool readFails = false;  // set only while the queue is idle

 private:
  platform::Clock& clock_;
  std::mutex mutex_;
  float volume_;
  std::vector<Write> writes_;
};

class VolumeDucker : public ::testing::Test {
 protected:
  // Lets the queue finish what is due now.
  void drain() {
    std::promise<void> done;
    queue.async([&] { done.set_value(); });
    done.get_future().wait();
  }
  // Moves the clock in steps of 1 ms, letting the queue run what each step makes due.
  void pass(std::chrono::milliseconds span) {
    drain();
    for (auto t = 0ms; t < span; t += 1ms) {
      clock.advance(1ms);
      drain();
    }
  }
  static TamselResidentPreferences lowering(float level, bool instant = false, bool sounds = false) {
    TamselResidentPreferences p;
    p.lowerVolumeDuringDictation = true;
    p.dictationVolumeLevel = level;
    p.instantVolumeDucking = instant;
    p.soundEffectsEnabled = sounds;
    return p;
  }
  static void expectFade(const std::vector<Write>& writes, long startMs, float from, float to) {
    ASSERT_EQ(writes.size(), 21u);
    for (int i = 0; i < 20; ++i) {
      const float t = (i + 1) / 20.0f;
      EXPECT_EQ(writes[i].ms, startMs + 9 * i) << i;
      EXPECT_NEAR(writes[i].volume, from + (to - from) * t * t * (3 - 2 * t), 1e-6) << i;
    }
    EXPECT_EQ(writes[20].ms, startMs + 180);
    EXPECT_FLOAT_EQ(writes[20].volume, to);
  }

  platform::ManualClock clock;
  platform::SerialQueue queue{"org.tamsel.volume-ducking"};
  TimedVolume volume{clock, 0.8f};
  TamselServiceVolumeDucker ducker{volume, clock, queue};
};

TEST_F(VolumeDucker, ADuckAndItsRestoreFadeIn21WritesNineMillisecondsApart) {
  ducker.begin(lowering(0.3f), 0.1);
  pass(99ms);
  EXPECT_TRUE(volume.take().empty());
  pass(300ms);
  const auto down = volume.take();
  EXPECT_NEAR(0.05f * 0.05f * (3 - 0.1f), 0.00725f, 1e-6);
  expectFade(down, 100, 0.8f, 0.24f);

  ducker.end(lowering(0.3f));
  pass(300ms);
  expectFade(volume.take(), 399, 0.24f, 0.8f);
}

TEST_F(VolumeDucker, InstantCasesAndWhatLoweringOffLeaves) {
  // Instant ducking sets at once; sounds on restore at once even with fading ducking.
  ducker.begin(lowering(0.5f, true), 0);
  pass(1ms);
  auto writes = volume.take();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_FLOAT_EQ(writes[0].volume, 0.4f);

  TamselResidentPreferences off;  // lowering off, sounds on
  ducker.begin(off, 0);
  pass(50ms);
  EXPECT_TRUE(volume.take().empty());
  ducker.end(off);  // still restores what was saved
  pass(1ms);
  writes = volume.take();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_FLOAT_EQ(writes[0].volume, 0.8f);

  ducker.begin(lowering(0.5f, false, true), 0);
  pass(300ms);
  EXPECT_EQ(volume.take().size(), 21u);  // the duck still fades
  ducker.end(lowering(0.5f, false, true));
  pass(1ms);
  EXPECT_EQ(volume.take().size(), 1u);
  EXPECT_FLOAT_EQ(volume.current(), 0.8f);
}

TEST_F(VolumeDucker, TicketAndGenerationRaces) {
  // An end before the begin's delay ran out: the volume never moves.
  ducker.begin(lowering(0.5f), 0.2);
  pass(100ms);
  ducker.end(lowering(0.5f));
  pass(300ms);
  EXPECT_TRUE(volume.take().empty());

  // A second begin while ducked saves nothing new; the end returns to the first saved volume.
  ducker.begin(lowering(0.5f, true), 0);
  pass(1ms);
  ducker.begin(lowering(0.1f, true), 0);
  pass(1ms);
  EXPECT_EQ(volume.take().size(), 1u);
  ducker.end(lowering(0.5f, true));
  pass(1ms);
  EXPECT_FLOAT_EQ(volume.current(), 0.8f);
  volume.take();

  // A dictation starting during a restoring fade saves the volume reached so far, and the fade stops.
  ducker.begin(lowering(0.5f, true), 0);
  pass(1ms);
  ducker.end(lowering(0.5f));
  pass(45ms);  // six writes of the restoring fade
  const float reached = volume.current();
  EXPECT_GT(reached, 0.4f);
  EXPECT_LT(reached, 0.8f);
  ducker.begin(lowering(0.5f, true), 0);
  pass(300ms);
  auto writes = volume.take();
  ASSERT_FALSE(writes.empty());
  EXPECT_FLOAT_EQ(writes.back().volume, reached * 0.5f);
  ducker.end(lowering(0.5f, true));
  pass(1ms);
  EXPECT_FLOAT_EQ(volume.current(), reached);
}

TEST_F(VolumeDucker, RestoringImmediatelyDuringAFadeSetsTheSavedVolumeAndStopsIt) {
  ducker.begin(lowering(0.25f), 0);
  pass(50ms);
  volume.take();
  ducker.restoreImmediately();
  auto writes = volume.take();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_FLOAT_EQ(writes[0].volume, 0.8f);
  pass(300ms);
  EXPECT_TRUE(volume.take().empty());
  ducker.restoreImmediately();  // nothing saved any more
  EXPECT_TRUE(volume.take().empty());
}

TEST_F(VolumeDucker, ARestoreThatCannotReadItsStartStillSetsTheSavedVolume) {
  ducker.begin(lowering(0.25f, true), 0);
  pass(1ms);
  EXPECT_FLOAT_EQ(volume.current(), 0.2f);
  drain();
  volume.readFails = true;
  ducker.end(lowering(0.25f));  // a fading restore
  pass(300ms);
  EXPECT_FLOAT_EQ(volume.current(), 0.8f);
  volume.readFails = false;
  ducker.begin(lowering(0.25f, true), 0);  // nothing left saved: a new duck from 0.8
  pass(1ms);
  EXPECT_FLOAT_EQ(volume.current(), 0.2f);
}

TEST_F(VolumeDucker, AnUnreadableVolumeAtBeginSavesNothing) {
  volume.readFails = true;
  ducker.begin(lowering(0.25f), 0);
  pass(300ms);
  volume.readFails = false;
  ducker.end(lowering(0.25f));
  pass(300ms);
  EXPECT_TRUE(volume.take().empty());
}

}  // namespace
}  // namespace tamsel::app::coordination
