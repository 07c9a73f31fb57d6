#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "player/cast/cast_captions_diagnostics.h"
#include "player/playback/engine_records.h"

namespace tamsel::player {
namespace {

using Diagnostics = AirPlayCaptionDiagnostics;
using Stage = Diagnostics::Stage;
using Event = Diagnostics::Event;
using Reason = Diagnostics::Reason;
using namespace std::chrono_literals;

class DiagnosticsTest : public ::testing::Test {
 protected:
  platform::ManualClock clock;
  std::mutex mutex;
  std::vector<std::string> lines;
  Diagnostics diagnostics{clock, [this](std::string_view line) {
                            std::lock_guard lock(mutex);
                            lines.emplace_back(line);
                          }};
};

TEST_F(DiagnosticsTest, AnOperationWritesOneStartAndOneEnding) {
  auto vtt = diagnostics.request(Stage::vttRequest, 3);
  ASSERT_TRUE(vtt);
  clock.advance(1500us + 250ms);
  vtt->finish(Event::completed, Reason::none);
  vtt->finish(Event::canceled, Reason::canceled);  // a late cancellation handler: ignored
  auto master = diagnostics.request(Stage::masterRequest);
  master->finish(Event::completed, Reason::none);
  auto generation = diagnostics.generation(7);
  generation->finish(Event::completed, Reason::none, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "AIRPLAY_CAPTION stage=vttRequest event=started reason=none elapsed_ms=0 interval_index=3",
                       "AIRPLAY_CAPTION stage=vttRequest event=completed reason=none elapsed_ms=251 interval_index=3",
                       "AIRPLAY_CAPTION stage=masterRequest event=started reason=none elapsed_ms=0",
                       "AIRPLAY_CAPTION stage=masterRequest event=completed reason=none elapsed_ms=0",
                       "AIRPLAY_CAPTION stage=generation event=started reason=none elapsed_ms=0 interval_index=7",
                       "AIRPLAY_CAPTION stage=generation event=completed reason=none elapsed_ms=0 interval_index=7 cue_count=0",
                   }));
}

TEST_F(DiagnosticsTest, SixteenRequestsAndSixteenGenerationsAreLogged) {
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(diagnostics.request(i % 2 ? Stage::playlistRequest : Stage::vttRequest, i));
  const auto before = lines.size();
  EXPECT_FALSE(diagnostics.request(Stage::masterRequest));
  EXPECT_EQ(lines.size(), before);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(diagnostics.generation(i));
  EXPECT_FALSE(diagnostics.generation(16));
  EXPECT_TRUE(diagnostics.operation(Stage::prepare));  // the preparation's stages are never limited
}

TEST_F(DiagnosticsTest, FailuresBecomeReasons) {
  struct Case {
    std::function<void(Diagnostics::Operation&)> fail;
    std::string ending;
  };
  struct Other {};
  const std::vector<Case> cases = {
      {[](auto& op) { op.fail(platform::async::CancellationError{}); }, "event=canceled reason=canceled"},
      {[](auto& op) { op.fail(AirPlayCaptionZeroAnchor::Failure::nonzeroPresentationOrigin); }, "event=failed reason=nonzeroOrigin"},
      {[](auto& op) { op.fail(AirPlayCaptionZeroAnchor::Failure::malformed); }, "event=failed reason=malformed"},
      {[](auto& op) { op.fail(AirPlayCaptionZeroAnchor::Failure::unsupported); }, "event=failed reason=unsupported"},
      {[](auto& op) { op.fail(AirPlayGeneratedCaptionsFailure::timedOut); }, "event=failed reason=timedOut"},
      {[](auto& op) { op.fail(AirPlayGeneratedCaptionsFailure::resourceLimit); }, "event=failed reason=resourceLimit"},
      {[](auto& op) { op.fail(Other{}); }, "event=failed reason=unavailable"},
  };
  for (const Case& c : cases) {
    lines.clear();
    auto op = diagnostics.operation(Stage::zeroAnchor);
    c.fail(*op);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "AIRPLAY_CAPTION stage=zeroAnchor " + c.ending + " elapsed_ms=0");
  }
  EXPECT_EQ(description(AirPlayGeneratedCaptionsFailure::unavailable), "Generated cast captions are unavailable.");
  EXPECT_EQ(description(AirPlayGeneratedCaptionsFailure::timedOut), description(AirPlayGeneratedCaptionsFailure::resourceLimit));
  EXPECT_EQ(Diagnostics::parseStage("prewarmSelected"), Stage::prewarmSelected);
  EXPECT_FALSE(Diagnostics::parseStage("Prepare"));
}

TEST(CastCaptionDiagnosticsSink, TheDefaultSinkGoesToThePlaybackEventsWhenOneIsSet) {
  platform::ManualClock clock;
  Diagnostics quiet(clock);
  PlaybackEvents::setSink(nullptr);
  quiet.operation(Stage::listener)->finish(Event::completed, Reason::none);  // dropped: nothing to check but no fault
  std::vector<std::string> got;
  PlaybackEvents::setSink([&](std::string_view line) { got.emplace_back(line); });
  quiet.operation(Stage::listener);
  PlaybackEvents::setSink(nullptr);
  EXPECT_EQ(got, std::vector<std::string>{"ENGINE AIRPLAY_CAPTION stage=listener event=started reason=none elapsed_ms=0"});
}

}  // namespace
}  // namespace tamsel::player
