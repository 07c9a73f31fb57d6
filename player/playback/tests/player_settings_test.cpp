// What the player reads at creation: the time-pitch stored in the standard defaults and the
// player's resource folder among the resource roots.
#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/testing/temp_folder.h"
#include "player/playback/player_resources.h"
#include "player/playback/time_pitch.h"

namespace tamsel::player {
namespace {

TEST(PlayerSettings, TheStoredTimePitchOrSpectral) {
  platform::testing::TempFolder folder{"player-time-pitch"};
  platform::ManualClock clock;
  auto defaults = platform::UserDefaults::openIn(folder.path(), "org.tamsel.test", clock);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(storedTimePitch(**defaults), TimePitch::spectral);  // nothing stored
  const struct {
    platform::DefaultsValue stored;
    TimePitch read;
  } cases[] = {{std::string("timeDomain"), TimePitch::timeDomain},
               {std::string("varispeed"), TimePitch::varispeed},
               {std::string("spectral"), TimePitch::spectral},
               {std::string("Varispeed"), TimePitch::spectral},
               {std::int64_t{2}, TimePitch::spectral}};
  for (const auto& c : cases) {
    ASSERT_TRUE((*defaults)->set(c.stored, timePitchKey));
    EXPECT_EQ(storedTimePitch(**defaults), c.read);
  }
  for (const TimePitch pitch : timePitchOptions) EXPECT_EQ(timePitchFrom(rawText(pitch)), pitch);
}

TEST(PlayerSettings, TheResourceFolderIsTheFirstRootHoldingIt) {
  platform::testing::TempFolder first{"player-resources-a"}, second{"player-resources-b"};
  std::filesystem::create_directory(second.path() / "TamselPlayer");
  EXPECT_EQ(playerResourcesIn({first.path() / "missing", first.path(), second.path()}), second.path() / "TamselPlayer");
  std::filesystem::create_directory(first.path() / "TamselPlayer");
  EXPECT_EQ(playerResourcesIn({first.path(), second.path()}), first.path() / "TamselPlayer");
  EXPECT_DEATH(playerResourcesIn({first.path() / "missing"}), "unable to find bundle named TamselPlayer_TamselPlayer");
}

}  // namespace
}  // namespace tamsel::player
