// The live sessions' presentations: changes are sent only when they change something, released
// sticks, and a gesture move is logged with the session's whole id.
#include "app/coordination/session_presentations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsel::app::coordination {
namespace {

TEST(SessionPresentations, ChangesAreStoredSentAndLogged) {
  std::vector<TamselResidentCoordinatorEvent> sent;
  std::vector<std::string> lines;
  SessionPresentations presentations([&](TamselResidentCoordinatorEvent event) { sent.push_back(event); },
                                     [&](std::string_view line) { lines.emplace_back(line); });
  const auto id = platform::Uuid::random();
  EXPECT_FALSE(presentations.updateGesture(id, DictationGesture::locked));  // no entry: nothing
  presentations.insert(id, SessionPresentation{});

  struct Step {
    const char* what;
    std::function<void(SessionPresentation&)> change;
    bool sends;
    DictationGesture gesture;
    std::optional<std::string> line;
  };
  const std::string whole = id.uuidString();
  const Step steps[] = {
      {"same gesture", [](auto& p) { p.gesture = DictationGesture::held; }, false, DictationGesture::held, std::nullopt},
      {"push-to-talk", [](auto& p) { p.gesture = DictationGesture::pushToTalk; }, true, DictationGesture::pushToTalk,
       "Gesture transition session=" + whole + " held->pushToTalk"},
      {"submit pending only", [](auto& p) { p.submitPending = true; }, true, DictationGesture::pushToTalk, std::nullopt},
      {"released", [](auto& p) { p.gesture = DictationGesture::released; }, true, DictationGesture::released,
       "Gesture transition session=" + whole + " pushToTalk->released"},
      {"locked after released", [](auto& p) { p.gesture = DictationGesture::locked; }, false, DictationGesture::released,
       std::nullopt},
      {"finalizing with a key gesture", [](auto& p) {
         p.gesture = DictationGesture::held;
         p.indicatorPhase = SessionIndicatorPhase::finalizing;
       }, true, DictationGesture::released, std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto sentBefore = sent.size();
    const auto linesBefore = lines.size();
    EXPECT_EQ(presentations.update(id, step.change), step.sends);
    EXPECT_EQ(sent.size(), sentBefore + (step.sends ? 1 : 0));
    ASSERT_NE(presentations.find(id), nullptr);
    EXPECT_EQ(presentations.find(id)->gesture, step.gesture);
    if (step.sends) {
      const auto& changed = std::get<TamselResidentCoordinatorEvent::SessionPresentationChanged>(sent.back().value);
      EXPECT_EQ(changed.id, id);
      EXPECT_EQ(changed.presentation, *presentations.find(id));
    }
    ASSERT_EQ(lines.size(), linesBefore + (step.line ? 1 : 0));
    if (step.line) {
      EXPECT_EQ(lines.back(), *step.line);
    }
  }
  presentations.remove(id);
  EXPECT_EQ(presentations.find(id), nullptr);
  EXPECT_FALSE(presentations.updateGesture(id, DictationGesture::released));
}

}  // namespace
}  // namespace tamsel::app::coordination
