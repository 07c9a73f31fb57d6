// Local files: the resume position and the remembered audio track survive a restart of the
// library over the same defaults; a source that is not a regular file starts at 0 unrecorded.
#include "player/library/tests/library_rig.h"
#include "player/model/player_model.h"

namespace tamsel::player::testing {
namespace {

using PlayFile = LibraryTest;

TEST_F(PlayFile, ResumesWhereItStoppedWithItsChoicesAfterARestart) {
  makeLibrary();
  const auto file = fixtureSource("two-tracks.mp4");
  run([&]() -> platform::async::Async<void> { co_await library->play(file, "Two tracks"); });
  ASSERT_TRUE(rig.model->engine());
  EXPECT_EQ(rig.engines.made.back()->started->first, 0);
  EXPECT_EQ(rig.model->mediaKey(), "file/two-tracks.mp4/" + std::to_string(*file->size()));
  EXPECT_FALSE(library->nowPlaying());
  run([&]() -> platform::async::Async<void> { co_await rig.model->chooseAudio(2); });
  watch(6);
  const double reached = rig.model->time();
  stop();
  ASSERT_EQ(bridge->begun.size(), 1U);
  EXPECT_EQ(bridge->begun[0].title, "Two tracks");

  // A new library and stores over the same defaults suite.
  dropLibrary();
  resume = std::make_unique<LocalPlaybackResume>(rig.defaults);
  memory = std::make_shared<PlaybackMemory>(store);
  makeLibrary();
  const auto again = fixtureSource("two-tracks.mp4");
  run([&]() -> platform::async::Async<void> { co_await library->play(again, "Two tracks"); });
  ASSERT_TRUE(rig.engines.made.back()->started);
  EXPECT_NEAR(rig.engines.made.back()->started->first, reached, 1e-9);
  EXPECT_EQ(rig.model->audioTrack(), 2);
  for (const auto& request : server_->requests()) EXPECT_FALSE(request.path.starts_with("/Sessions/")) << request.path;
}

TEST_F(PlayFile, ASourceThatIsNotARegularFileStartsAtZero) {
  makeLibrary();
  auto bytes = std::make_shared<DataByteSource>("memory.bin", std::vector<std::byte>(64));
  run([&]() -> platform::async::Async<void> { co_await library->play(bytes, "Memory"); });
  watch(3);
  stop();
  run([&]() -> platform::async::Async<void> { co_await library->play(bytes, "Memory"); });
  EXPECT_EQ(rig.engines.made.back()->started->first, 0);
  EXPECT_FALSE(rig.defaults->objectForKey(LocalPlaybackResume::storageKey));
}

}  // namespace
}  // namespace tamsel::player::testing
