// The overlay's keys on a manual clock over a real sampler: after every step the level, the level a
// tap brings back, peeking, the kept level and whether sampling runs (exactly while not off).
#include "player/stats/stats_overlay_keys.h"

#include <gtest/gtest.h>

#include "player/stats/tests/sampler_rig.h"

namespace tamsel::player {
namespace {
using Level = StatsOverlayState::Level;

constexpr const char* key = "player.stats.level";

struct KeysRig : testing::SamplerRig {
  std::unique_ptr<StatsOverlayState> state;
  std::unique_ptr<StatsOverlayKeys> keys;

  explicit KeysRig(std::optional<std::string> stored = std::nullopt, std::optional<std::string> persist = key) {
    if (stored) {
      EXPECT_TRUE(rig.defaults->set(*stored, key));
    }
    state = std::make_unique<StatsOverlayState>(*rig.defaults, persist);
    keys = std::make_unique<StatsOverlayKeys>(*stats, *state, StatsOverlayKeys::Environment{&rig.clock, &rig.actor, rig.defaults.get()});
    keys->appeared();
  }
  ~KeysRig() {
    keys.reset();
    end();
  }
  std::optional<std::string> kept() const { return rig.defaults->stringForKey(key); }
};

enum class Step { tap, pressI, releaseI, shiftI, escape, wait };
struct Action {
  Step step;
  double seconds = 0;  // wait: how long
};
struct Expect {
  Level level;
  Level lastOn;
  bool peeking;
  std::optional<std::string> kept;
};
struct Case {
  const char* name;
  std::optional<std::string> stored;
  std::vector<std::pair<Action, Expect>> steps;
};

TEST(StatsOverlayKeys, StateTable) {
  const auto off = Level::off, compact = Level::compact, full = Level::full;
  const std::vector<Case> cases = {
      {"a tap turns a restored compact overlay off, the next tap back on",
       "compact",
       {{{Step::tap}, {off, compact, false, "off"}}, {{Step::tap}, {compact, compact, false, "compact"}}}},
      {"Shift-i from off: full, compact, full",
       std::nullopt,
       {{{Step::shiftI}, {full, full, false, "full"}},
        {{Step::shiftI}, {compact, compact, false, "compact"}},
        {{Step::shiftI}, {full, full, false, "full"}}}},
      {"a tap on full keeps off, the next restores full",
       "full",
       {{{Step::tap}, {off, full, false, "off"}}, {{Step::tap}, {full, full, false, "full"}}}},
      {"a hold peeks at compact without keeping it; the release keeps off",
       std::nullopt,
       {{{Step::pressI}, {off, full, false, std::nullopt}},
        {{Step::wait, 0.29}, {off, full, false, std::nullopt}},
        {{Step::wait, 0.01}, {compact, full, true, std::nullopt}},
        {{Step::wait, 2}, {compact, full, true, std::nullopt}},
        {{Step::releaseI}, {off, full, false, "off"}}}},
      {"holding i 1 s over a shown overlay changes nothing",
       "full",
       {{{Step::pressI}, {full, full, false, "full"}},
        {{Step::wait, 1}, {full, full, false, "full"}},
        {{Step::releaseI}, {full, full, false, "full"}}}},
      {"Escape while peeking hides it and keeps peeking until the release",
       "off",
       {{{Step::pressI}, {off, full, false, "off"}},
        {{Step::wait, 0.3}, {compact, full, true, "off"}},
        {{Step::escape}, {off, full, true, "off"}},
        {{Step::releaseI}, {off, full, false, "off"}}}},
      {"a released press cancels its peek: the late wake touches nothing",
       std::nullopt,
       {{{Step::pressI}, {off, full, false, std::nullopt}},
        {{Step::wait, 0.1}, {off, full, false, std::nullopt}},
        {{Step::releaseI}, {full, full, false, "full"}},
        {{Step::wait, 1}, {full, full, false, "full"}}}},
      {"a new press while the old peek waits: only the new one's wait counts",
       std::nullopt,
       {{{Step::pressI}, {off, full, false, std::nullopt}},
        {{Step::wait, 0.2}, {off, full, false, std::nullopt}},
        {{Step::releaseI}, {full, full, false, "full"}},
        {{Step::tap}, {off, full, false, "off"}},
        {{Step::pressI}, {off, full, false, "off"}},
        {{Step::wait, 0.2}, {off, full, false, "off"}},  // the first press's wake came and went
        {{Step::wait, 0.1}, {compact, full, true, "off"}},
        {{Step::releaseI}, {off, full, false, "off"}}}},
      {"Escape turns a shown overlay off",
       "compact",
       {{{Step::escape}, {off, compact, false, "off"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeysRig r(c.stored);
    EXPECT_EQ(r.stats->running(), r.state->level() != Level::off);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const auto& [action, expect] = c.steps[i];
      switch (action.step) {
        case Step::tap:
          EXPECT_TRUE(r.keys->i(true, false));
          r.advance(0.1);
          EXPECT_TRUE(r.keys->i(false, false));
          break;
        case Step::pressI: EXPECT_TRUE(r.keys->i(true, false)); break;
        case Step::releaseI: EXPECT_TRUE(r.keys->i(false, false)); break;
        case Step::shiftI: EXPECT_TRUE(r.keys->i(true, true)); break;
        case Step::escape: EXPECT_TRUE(r.keys->escape()); break;
        case Step::wait: r.advance(action.seconds); break;
      }
      EXPECT_EQ(r.state->level(), expect.level);
      EXPECT_EQ(r.state->lastOn(), expect.lastOn);
      EXPECT_EQ(r.state->peeking(), expect.peeking);
      EXPECT_EQ(r.kept(), expect.kept);
      EXPECT_EQ(r.stats->running(), expect.level != Level::off);
    }
  }
}

TEST(StatsOverlayKeys, IgnoredKeysFoldingAndCopy) {
  KeysRig r;
  // Off: Escape, a release without its press and Shift's release are left to others; nothing to copy.
  EXPECT_FALSE(r.keys->escape());
  EXPECT_FALSE(r.keys->i(false, false));
  EXPECT_FALSE(r.keys->i(false, true));
  EXPECT_FALSE(r.keys->copyText());
  EXPECT_FALSE(r.keys->fold(3, true));

  EXPECT_TRUE(r.keys->i(true, true));  // full
  EXPECT_FALSE(r.keys->i(false, true));
  EXPECT_FALSE(r.keys->fold(3, false));  // a plain digit is the screen's
  EXPECT_TRUE(r.keys->fold(3, true));
  EXPECT_EQ(r.state->folded(), std::set<int>{3});
  EXPECT_TRUE(r.keys->fold(7, true));
  EXPECT_TRUE(r.keys->fold(3, true));
  EXPECT_EQ(r.state->folded(), std::set<int>{7});
  EXPECT_FALSE(r.keys->fold(8, true));
  EXPECT_FALSE(r.keys->fold(0, true));

  r.advance(0.5);  // a sample is published
  ASSERT_TRUE(r.keys->copyText());
  EXPECT_EQ(*r.keys->copyText(), r.stats->text());
  EXPECT_NE(r.keys->copyText()->find("[Playback path]"), std::string::npos);

  EXPECT_TRUE(r.keys->i(true, true));  // compact: folding is ignored
  EXPECT_FALSE(r.keys->fold(7, true));
  EXPECT_EQ(r.state->folded(), std::set<int>{7});
}

TEST(StatsOverlayKeys, AWakeAfterTheKeysWentDoesNothing) {
  KeysRig r;
  EXPECT_TRUE(r.keys->i(true, false));
  r.keys.reset();
  r.advance(1);
  EXPECT_EQ(r.state->level(), Level::off);
  EXPECT_FALSE(r.state->peeking());
}

TEST(StatsOverlayKeys, WithoutAKeyTheLevelIsNotKept) {
  KeysRig r(std::nullopt, std::nullopt);
  EXPECT_TRUE(r.keys->i(true, true));
  EXPECT_TRUE(r.stats->running());
  EXPECT_TRUE(r.rig.defaults->dictionaryRepresentation().empty());
}

}  // namespace
}  // namespace tamsel::player
