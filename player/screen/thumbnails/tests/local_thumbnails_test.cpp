// Local scrub thumbnails on a clip ffmpeg makes now (125 s, a keyframe every 10 s): the prefetch
// order around the playhead, each still compared by PSNR with ffmpeg's own frame at its time (the
// independent reference) and closer to it than to the neighbouring stills' frames; the PNG cache read
// back by a second source without decoding; requests superseded, shared and stopped on a source
// whose reads the test holds back; the planner and the memory limit as tables; and the player model
// stopping every source it drops, so that no worker thread outlives its title.
#include "player/screen/thumbnails/local_thumbnails.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/async/serial_queue.h"
#include "platform/async/task.h"
#include "platform/testing/eventually.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "player/screen/thumbnails/tests/still_reference.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/screen/thumbnails/closest_index.h"
#include "player/model/tests/model_rig.h"
#include "player/playback/block_disk_cache.h"
#include "player/tests/player_test_support.h"

namespace tamsel::player::screen {
namespace {

namespace async = platform::async;
using namespace std::chrono_literals;

using player::testing::run;

// Threads of this process named as the thumbnails worker: the worker, and for a moment also the
// slice thread of each decoder it opens (a new thread takes its creator's name). A wait for one of
// them ends as soon as it sees one; a second look could land inside a decoder's life.
int workerThreads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    count += name == "player.thumbs";
  }
  return count;
}

using platform::testing::eventually;  // a real-time bound for what another thread does: a hang fails

// A file's bytes whose reads wait while the test holds them back; counts the reads.
class HeldSource final : public ByteSource {
 public:
  explicit HeldSource(std::shared_ptr<ByteSource> inner) : inner_(std::move(inner)) {}
  std::string name() const override { return "held"; }
  std::optional<std::int64_t> size() const override { return inner_->size(); }
  std::expected<std::size_t, ByteSourceError> read(std::int64_t offset, std::span<std::byte> into) override {
    std::unique_lock lock(mutex_);
    ++reads_;
    released_.wait(lock, [this] { return !held_; });
    lock.unlock();
    return inner_->read(offset, into);
  }
  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    released_.notify_all();
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  std::shared_ptr<ByteSource> inner_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = true;
  int reads_ = 0;
};

class LocalThumbnailsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("local-thumbnails");
    platform::testing::runCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=320x180:r=5:d=125 "
                                  "-vf gblur=sigma=4 -c:v libx264 -preset ultrafast -g 50 -sc_threshold 0 -bf 0 -pix_fmt yuv420p " +
                                  clip().string());
  }
  static void TearDownTestSuite() { delete folder_; }
  LocalThumbnailsTest() { platform::ui::testing::app(); }
  void TearDown() override { EXPECT_TRUE(eventually([] { return workerThreads() == 0; })); }

  static std::filesystem::path clip() { return folder_->path() / "clip.mp4"; }
  static std::shared_ptr<ByteSource> file() {
    auto opened = FileByteSource::open(clip());
    EXPECT_TRUE(opened);
    return std::make_shared<FileByteSource>(std::move(*opened));
  }
  std::shared_ptr<LocalThumbnails> source(std::shared_ptr<ByteSource> bytes, std::filesystem::path root,
                                          std::function<void(long, bool, bool)> onStill = {}) {
    return LocalThumbnails::make(std::move(bytes), 0, {.clock = &clock_, .root = root, .onStill = std::move(onStill)});
  }
  // ffmpeg's frame at `seconds`, RGB24 at the clip's own 320 × 180 (blurred when made: the scalers
  // differ on sharp edges).
  static std::vector<std::uint8_t> reference(double seconds) {
    return stills::ffmpegFrame(clip(), seconds, folder_->path() / ("reference-" + std::to_string(seconds) + ".rgb"));
  }
  static double psnr(const ThumbnailImage& still, const std::vector<std::uint8_t>& rgb) { return stills::psnr(still, rgb); }


  platform::ManualClock clock_;
  inline static platform::testing::TempFolder* folder_ = nullptr;
};

TEST_F(LocalThumbnailsTest, PrefetchFollowsThePlannerAndTheStillsMatchFfmpegsFrames) {
  const auto root = folder_->path() / "cache-prefetch";
  std::mutex mutex;
  std::vector<long> made;
  auto thumbnails = source(file(), root, [&](long index, bool wanted, bool ok) {
    EXPECT_FALSE(wanted);
    EXPECT_TRUE(ok) << index;
    std::lock_guard lock(mutex);
    made.push_back(index);
  });
  EXPECT_EQ(thumbnails->nearest(35), std::nullopt);  // holds nothing yet
  thumbnails->prefetch(125, [] { return 65.0; });  // last still 12, the playhead's 6
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return made.size() == 13;
  }));
  // The grid (6, then 0 and 12: the smaller first on a tie), then 6 ± 1, ± 2, … within 0…12.
  EXPECT_EQ(made, (std::vector<long>{6, 0, 12, 7, 5, 8, 4, 9, 3, 10, 2, 11, 1}));

  for (long index = 0; index <= 12; ++index) {
    const auto still = thumbnails->nearest(index * 10.0 + 3);  // held: answered at once
    ASSERT_TRUE(still);
    ASSERT_EQ(still->width, 320);
    ASSERT_EQ(still->height, 180);
    const double own = psnr(*still, reference(index * 10.0));
    EXPECT_GT(own, 30) << index;
    for (const long other : {index - 1, index + 1}) {
      if (other >= 0 && other <= 12) {
        EXPECT_GT(own, psnr(*still, reference(other * 10.0)) + 3) << index << " " << other;
      }
    }
    EXPECT_TRUE(std::filesystem::exists(*thumbnails->directory() / (std::to_string(index) + ".png")));
  }
  const auto kept = thumbnails->nearest(125);
  thumbnails->stop();
  thumbnails.reset();
  ASSERT_TRUE(eventually([&] { return workerThreads() == 0; }));  // the stopped worker ends on its own

  // A second viewing reads the PNGs: stills at once, and a request answered without a worker.
  auto again = source(file(), root);
  EXPECT_EQ(again->nearest(121), kept);
  EXPECT_EQ(run(again->thumbnail(127.5)), kept);
  EXPECT_EQ(workerThreads(), 0);
  const auto size = std::filesystem::file_size(clip());
  EXPECT_EQ(again->directory(),
            root / (BlockDiskCache::key("file://" + clip().string(), std::int64_t(size)) + "-0-w2"));
}

TEST_F(LocalThumbnailsTest, NearestAnswersTheClosestHeldStill) {
  auto thumbnails = source(file(), folder_->path() / "cache-nearest");
  const auto first = run(thumbnails->thumbnail(-4));  // still 0
  const auto twelfth = run(thumbnails->thumbnail(125));
  ASSERT_TRUE(first && twelfth);
  EXPECT_NE(first, twelfth);
  EXPECT_EQ(thumbnails->nearest(35), first);  // index 3: 3 from still 0, 9 from still 12
  EXPECT_EQ(thumbnails->nearest(95), twelfth);
  thumbnails->stop();
}

TEST_F(LocalThumbnailsTest, ALaterRequestSupersedesAndTheSameOneShares) {
  auto held = std::make_shared<HeldSource>(file());
  auto thumbnails = source(held, folder_->path());  // not a file source: memory only
  EXPECT_EQ(thumbnails->directory(), std::nullopt);

  auto third = async::spawn(async::Executor::pool(), thumbnails->thumbnail(30));
  ASSERT_TRUE(eventually([&] { return held->reads() > 0; }));  // the worker is opening: still 3 waits
  auto seventh = async::spawn(async::Executor::pool(), thumbnails->thumbnail(70));
  auto alsoSeventh = async::spawn(async::Executor::pool(), thumbnails->thumbnail(79.9));
  EXPECT_EQ(third.wait(), std::nullopt);  // at once, while the reads are still held back
  held->hold(false);
  const auto a = seventh.wait();
  const auto b = alsoSeventh.wait();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_GT(psnr(*a, reference(70)), 30);
  EXPECT_EQ(thumbnails->nearest(30), a);  // 3 was never made
  thumbnails->stop();
}

// A request made on a caller's own queue (the scrub views' main thread) leaves it at once for the
// pool: while the worker holds the lock, the queue still runs its next work.
TEST_F(LocalThumbnailsTest, ARequestNeverHoldsUpItsCallersQueue) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inHook = false, released = false;
  auto thumbnails = source(file(), folder_->path() / "cache-caller", [&](long, bool, bool) {
    std::unique_lock lock(mutex);  // the worker holds the source's lock here
    if (inHook) return;
    inHook = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });  // the test releases it, whether its check passed or not
  });
  auto third = async::spawn(async::Executor::pool(), thumbnails->thumbnail(30));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return inHook; }));
  }
  platform::SerialQueue caller("caller");
  auto seventh = async::spawn(caller.executor(), thumbnails->thumbnail(70));
  std::atomic<bool> next = false;
  caller.async([&] { next = true; });
  EXPECT_TRUE(eventually([&] { return next.load(); })) << "the caller's queue waited for the worker";
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  EXPECT_TRUE(third.wait());
  EXPECT_TRUE(seventh.wait());
  thumbnails->stop();
}

TEST_F(LocalThumbnailsTest, AStoppedSourceAnswersNothingAndStartsNoWork) {
  auto held = std::make_shared<HeldSource>(file());
  auto thumbnails = source(held, folder_->path());
  auto waiting = async::spawn(async::Executor::pool(), thumbnails->thumbnail(50));
  ASSERT_TRUE(eventually([&] { return held->reads() > 0; }));
  thumbnails->stop();
  EXPECT_EQ(waiting.wait(), std::nullopt);
  EXPECT_EQ(run(thumbnails->thumbnail(60)), std::nullopt);
  held->hold(false);  // the worker finishes opening, sees the stop and ends
  EXPECT_TRUE(eventually([] { return workerThreads() == 0; }));

  auto idle = std::make_shared<HeldSource>(file());
  auto never = source(idle, folder_->path());
  never->stop();
  idle->hold(false);
  EXPECT_EQ(run(never->thumbnail(10)), std::nullopt);
  never->prefetch(125, [] { return 0.0; });
  EXPECT_EQ(idle->reads(), 0);
  EXPECT_EQ(workerThreads(), 0);
}

TEST_F(LocalThumbnailsTest, AnUnreadableTitleStopsItself) {
  auto bytes = std::make_shared<DataByteSource>("not a title", std::vector<std::byte>(4096, std::byte{7}));
  auto thumbnails = source(bytes, folder_->path());
  EXPECT_EQ(run(thumbnails->thumbnail(10)), std::nullopt);
  EXPECT_TRUE(eventually([&] { return thumbnails->stopped(); }));
}

TEST(LocalThumbnailsRules, AMemorySourceHasNoFolder) {
  EXPECT_EQ(LocalThumbnails::directory(DataByteSource("memory", {}), 0, "/c"), std::nullopt);
}

TEST(LocalThumbnailsRules, ThePlannerFillsTheGridThenThePlayheadsNeighbourhood) {
  std::set<long> held;
  const auto isHeld = [&](long index) { return held.contains(index); };
  EXPECT_EQ(LocalThumbnails::nextPrefetch(0, 0, isHeld), 0);  // a title of 0 s: still 0 alone
  held = {0};
  EXPECT_EQ(LocalThumbnails::nextPrefetch(0, 0, isHeld), std::nullopt);

  held.clear();
  std::vector<long> order;
  while (auto next = LocalThumbnails::nextPrefetch(12, 0, isHeld)) {  // 125 s: grid 0, 6, 12 first
    order.push_back(*next);
    held.insert(*next);
    if (order.size() == 3) break;
  }
  EXPECT_EQ(order, (std::vector<long>{0, 6, 12}));

  held.clear();
  for (long index = 0; index <= 200; index += 6) held.insert(index);
  order.clear();
  while (auto next = LocalThumbnails::nextPrefetch(200, 20, isHeld)) {
    ASSERT_TRUE(next >= 0 && next <= 200 && !held.contains(*next));
    order.push_back(*next);
    held.insert(*next);
  }
  ASSERT_GE(order.size(), 8U);
  EXPECT_EQ(std::vector<long>(order.begin(), order.begin() + 8), (std::vector<long>{20, 21, 19, 22, 23, 17, 16, 25}));
  for (long index = 0; index <= 50; ++index) EXPECT_TRUE(held.contains(index)) << index;  // 20 ± 30, all of it
  EXPECT_FALSE(held.contains(51));

  held.clear();
  for (long index = 0; index <= 30; index += 6) held.insert(index);
  order.clear();
  while (auto next = LocalThumbnails::nextPrefetch(30, 2, isHeld)) order.push_back(*next), held.insert(*next);
  EXPECT_EQ(order.size(), 31U - 6U);  // never below 0 nor past the last still
}

TEST(LocalThumbnailsRules, TheClosestHeldIndexOnEitherSideOfTheWantedOne) {
  const std::set<long> held{2, 6, 12};
  const std::map<long, int> sheets{{3, 0}, {9, 0}};
  struct Case {
    long wanted;
    std::optional<std::int64_t> best, closest;
  } cases[] = {{0, {}, 2},  {2, {}, 2},  {4, {}, 2},   {5, {}, 6},   {9, {}, 6},      {10, {}, 12},
               {99, {}, 12}, {4, 3, 3},  {6, 7, 6},    {9, 9, 9},    {11, 11, 11},    {4, 5, 5},
               {10, 8, 8},  {8, 10, 6}};
  for (const auto& [wanted, best, closest] : cases) {
    EXPECT_EQ(closestIndex(held, wanted, best), closest) << wanted;  // a tie goes to the smaller
  }
  EXPECT_EQ(closestIndex(sheets, 6), 3);
  EXPECT_EQ(closestIndex(sheets, 7), 9);
  EXPECT_EQ(closestIndex(std::set<long>{}, 5), std::nullopt);
  EXPECT_EQ(closestIndex(std::set<long>{}, 5, 8), 8);
}

TEST(LocalThumbnailsRules, TheMemoryDropsTheFirstInsertedPastNineHundred) {
  ThumbnailMemory memory(LocalThumbnails::memoryLimit);
  const ThumbnailImage image{1, 1, {1, 2, 3, 255}};
  for (long index = 0; index < 900; ++index) memory.insert(index, image);
  memory.insert(0, ThumbnailImage{1, 1, {9, 9, 9, 255}});  // replaced: keeps its place
  EXPECT_EQ(memory.find(0)->rgba[0], 9);
  memory.insert(900, image);
  EXPECT_FALSE(memory.holds(0));
  EXPECT_TRUE(memory.holds(1));
  EXPECT_TRUE(memory.holds(900));
  EXPECT_EQ(memory.stills().size(), 900U);
}

// The model over the real factory: opening another title stops the first title's source, and
// closing the model stops the second's; each worker ends and its source goes.
TEST_F(LocalThumbnailsTest, TheModelStopsEverySourceItDrops) {
  player::testing::ModelRig rig;
  std::vector<std::weak_ptr<ThumbnailSource>> made;
  const auto factory = localThumbnailsFactory(clock_, folder_->path() / "cache-model");
  rig.thumbnailFactory = [&](std::shared_ptr<ByteSource> bytes, int stream) {
    auto thumbnails = factory(std::move(bytes), stream);
    made.push_back(thumbnails);
    return thumbnails;
  };
  rig.makeModel();
  rig.open(file());
  ASSERT_EQ(made.size(), 1U);
  EXPECT_TRUE(eventually([] { return workerThreads() == 1; }));  // prefetching the first title
  rig.open(file());
  ASSERT_EQ(made.size(), 2U);
  EXPECT_TRUE(eventually([&] { return made[0].expired(); }));
  rig.closeModel();
  EXPECT_TRUE(eventually([&] { return made[1].expired() && workerThreads() == 0; }));
}

}  // namespace
}  // namespace tamsel::player::screen
