// Picture in picture with a twin of the system controller: it calls the shim as the system would,
// from the main thread and from another thread (the cached answers), starts and stops the window,
// and forwards its play, pause and skip buttons. The product's system supports none.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "player/model/tests/model_rig.h"

namespace tamsel::player {
namespace {

using testing::ModelRig;
using Kind = PlaybackEngineState::Kind;

// Starts and stops as a system would: the window reports back through the delegate.
class TwinController final : public PictureInPictureController {
 public:
  explicit TwinController(std::shared_ptr<PlaybackShim> shim) : shim(std::move(shim)) {}
  bool isPossible() const override { return true; }
  bool isActive() const override { return active_; }
  void start() override {
    if (failure) return shim->failedToStart(*failure);
    active_ = true;
    shim->didStart();
  }
  void stop() override {
    active_ = false;
    shim->didStop();
  }
  std::shared_ptr<PlaybackShim> shim;
  std::optional<std::string> failure;

 private:
  bool active_ = false;
};

struct PipRig : ModelRig {
  PipRig() {
    pictureInPicture = [this](const std::shared_ptr<PlayerEngine>&, std::shared_ptr<PlaybackShim> shim) {
      auto twin = std::make_unique<TwinController>(std::move(shim));
      twins.push_back(twin.get());
      return std::unique_ptr<PictureInPictureController>(std::move(twin));
    };
    makeModel();
  }
  void openTitle() { open(std::make_shared<DataByteSource>("title", std::vector<std::byte>(16))); }
  PlaybackShim& shim() const { return *twins.back()->shim; }
  // The answers the main thread gets (from inside its queue, as the system calls).
  std::pair<PictureInPictureRange, bool> onMain() { return onMain(shim()); }
  std::pair<PictureInPictureRange, bool> onMain(PlaybackShim& from) {
    std::pair<PictureInPictureRange, bool> answers;
    run([&]() -> platform::async::Async<void> {
      answers = {from.timeRangeForPlayback(), from.isPlaybackPaused()};
      co_return;
    });
    return answers;
  }
  // The answers a thread other than the main one gets.
  std::pair<PictureInPictureRange, bool> fromAnotherThread() {
    std::pair<PictureInPictureRange, bool> answers;
    std::thread([&] { answers = {shim().timeRangeForPlayback(), shim().isPlaybackPaused()}; }).join();
    return answers;
  }
  std::vector<TwinController*> twins;  // owned by the models' pips
};

TEST(PictureInPicture, TheProductsSystemOffersNone) {
  ModelRig rig;
  EXPECT_EQ(rig.model->pip(), nullptr);
  rig.open(std::make_shared<DataByteSource>("title", std::vector<std::byte>(16)));
  ASSERT_NE(rig.model->pip(), nullptr);
  EXPECT_FALSE(rig.model->pip()->possible());
  rig.model->pip()->toggle();  // nothing to toggle
  EXPECT_FALSE(rig.model->pip()->active());
  EXPECT_EQ(unsupportedPictureInPicture()(nullptr, std::make_shared<PlaybackShim>(rig.actor)), nullptr);
}

TEST(PictureInPicture, AnotherThreadGetsTheLastMainThreadAnswers) {
  PipRig rig;
  rig.openTitle();
  // Before any main-thread call: nothing long, and paused.
  EXPECT_EQ(rig.fromAnotherThread(), std::make_pair(PictureInPictureRange{0, 0, 600}, true));
  rig.engine().report(PlaybackEngineState{Kind::playing});
  rig.queue.runPending();
  EXPECT_EQ(rig.onMain(), std::make_pair(PictureInPictureRange{0, 10, 600}, false));
  EXPECT_EQ(rig.fromAnotherThread(), std::make_pair(PictureInPictureRange{0, 10, 600}, false));

  rig.engine().length.reset();  // a title of unknown length
  EXPECT_EQ(rig.onMain().first.duration, 0);
  // Without a model the answers are empty.
  PlaybackShim& shim = rig.shim();
  const auto pip = rig.model->pip();  // keeps the shim while the model goes
  rig.closeModel();
  EXPECT_EQ(rig.onMain(shim), std::make_pair(PictureInPictureRange{0, 0, 600}, true));
}

TEST(PictureInPicture, TheWindowsButtonsDriveTheModel) {
  PipRig rig;
  rig.openTitle();
  auto& engine = rig.engine();
  engine.report(PlaybackEngineState{Kind::playing});
  rig.queue.runPending();
  const int pauses = engine.pauses;
  rig.shim().setPlaying(true);  // already playing: nothing
  rig.queue.runPending();
  EXPECT_EQ(engine.pauses, pauses);
  EXPECT_EQ(rig.model->toggles().count, 0);
  rig.shim().setPlaying(false);
  rig.queue.runPending();
  EXPECT_EQ(engine.pauses, pauses + 1);
  EXPECT_EQ(rig.model->toggles().count, 1);

  rig.engine().now = 3;
  rig.engine().reportTime(3);
  rig.queue.runPending();
  bool completed = false;
  rig.shim().skipByInterval(5, [&] { completed = true; });
  EXPECT_FALSE(completed);  // on the main actor, after the call returned
  rig.queue.runPending();
  EXPECT_TRUE(completed);
  ASSERT_FALSE(engine.seeks.empty());
  EXPECT_EQ(engine.seeks.back().first, 8);
}

TEST(PictureInPicture, ActiveFollowsTheController) {
  PipRig rig;
  rig.openTitle();
  const auto pip = rig.model->pip();
  ASSERT_TRUE(pip->possible());
  int told = 0;
  const auto watch = rig.model->changes().observe([&](PlayerModelField field) { told += field == PlayerModelField::pip; });
  pip->toggle();
  EXPECT_FALSE(pip->active());  // lands on the main actor shortly after
  rig.queue.runPending();
  EXPECT_TRUE(pip->active());
  EXPECT_EQ(told, 1);  // the screens follow `pip`
  rig.model->changes().remove(watch);
  pip->toggle();
  rig.queue.runPending();
  EXPECT_FALSE(pip->active());
  rig.twins.back()->failure = "no window";
  pip->toggle();
  rig.queue.runPending();
  EXPECT_FALSE(pip->active());
  // A new install brings a new, inactive object.
  pip->toggle();
  rig.twins.back()->failure.reset();
  pip->toggle();
  rig.queue.runPending();
  ASSERT_TRUE(pip->active());
  rig.openTitle();
  EXPECT_NE(rig.model->pip(), pip);
  EXPECT_FALSE(rig.model->pip()->active());
}

// Under ThreadSanitizer: the other thread's answers come from the cache and never touch the model
// while the main thread changes it.
TEST(PictureInPicture, AnswersOffTheMainThreadNeverReadTheModel) {
  PipRig rig;
  rig.openTitle();
  std::shared_ptr<PlaybackShim> shim = rig.twins.back()->shim;
  std::atomic<bool> done = false;
  std::atomic<int> asked = 0;
  std::thread other([&] {
    while (!done.load()) {
      const auto range = shim->timeRangeForPlayback();
      EXPECT_TRUE(range.duration == 0 || range.duration == 10);
      shim->isPlaybackPaused();
      asked.fetch_add(1);
    }
  });
  for (int round = 0; round < 200 || asked.load() < 200; ++round) {
    auto& engine = rig.engine();
    engine.report(PlaybackEngineState{round % 2 ? Kind::playing : Kind::paused});
    engine.reportTime(round * 0.01);
    rig.onMain(*shim);
    if (round % 50 == 0) rig.model->seek(1, std::nullopt);
  }
  done = true;
  other.join();
}

}  // namespace
}  // namespace tamsel::player
