// Transcript observation on the clock: numbered revisions only when the live text changes, metrics
// on the first and every fourth sample when they changed, nothing after the completion.
#include <gtest/gtest.h>

#include "app/coordination/resident_coordinator.h"
#include "app/coordination/tests/coordinator_rig.h"

namespace tamsel::app::coordination {
namespace {

using namespace testing;
using Event = TamselResidentCoordinatorEvent;

TEST(ResidentCoordinatorTranscripts, RevisionsFollowChangesAndMetricsEveryFourthSample) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  const auto session = rig.speaking();
  ASSERT_TRUE(session);
  const platform::Uuid id = session->id();
  auto transcripts = [&] {
    std::vector<Event::Transcript> found;
    for (const auto& t : rig.eventsOf<Event::Transcript>())
      if (t.id == id) found.push_back(t);
    return found;
  };
  auto metricsCount = [&] {
    std::size_t count = 0;
    for (const auto& m : rig.eventsOf<Event::SessionMetrics>()) count += m.id == id;
    return count;
  };
  // The metrics go out with the first sample, before any text.
  EXPECT_GE(metricsCount(), 1u);
  ASSERT_TRUE(rig.drive([&] { return !transcripts().empty() && transcripts().back().text == "hello"; }, 100));
  auto shown = transcripts();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].revision, i + 1);
    if (i > 0) {
      EXPECT_NE(shown[i].text, shown[i - 1].text) << "only changes";
    }
  }

  // Eight samples while the captured count grows: the metrics go out at two of them.
  const auto before = metricsCount();
  const auto revisions = transcripts().size();
  for (int i = 0; i < 8; ++i) {
    rig.devices->push("mic", rig.silenceBlock);
    rig.pump([] { return true; });
    rig.advance(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(metricsCount() - before, 2u);
  EXPECT_EQ(transcripts().size(), revisions) << "the text did not change";

  coordinator.handleIMEUserTyped();
  ASSERT_TRUE(rig.completion(id));
  ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(id); }));
  const auto after = metricsCount();
  rig.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(metricsCount(), after) << "the observation ended with the completion";
}

}  // namespace
}  // namespace tamsel::app::coordination
