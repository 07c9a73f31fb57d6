// The corpus service on a manual clock, a settable network monitor and a loopback corpus service:
// when passes run, what the Wi-Fi rule holds back, and what a pass leaves for the settings pane.
#include "app/reports/dictation_corpus_service.h"

#include "app/reports/tests/corpus_service_rig.h"

namespace tamsel::app::reports {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

using testing::Rig;

TEST(DictationCorpusServiceTest, PassesRunWhenTheyShouldAndLeaveTheirStateForThePane) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> run;
  };
  const std::vector<Case> cases = {
      {"an ordinary build is inert",
       [](Rig&) {
         Rig rig(false);
         ASSERT_TRUE(rig.suite->set(platform::DefaultsValue(true), DictationCorpusService::keepKey));
         EXPECT_FALSE(rig.service->isOn());
         rig.recording();
         rig.service->start();
         EXPECT_EQ(rig.clock.pendingWakes(), 0u) << "nothing started";
         rig.sync(true);
         EXPECT_EQ(rig.passes(), 0);
         EXPECT_FALSE(rig.service->lastSync());
       }},
      {"a canary build starts with keep and Wi-Fi only on",
       [](Rig& rig) {
         EXPECT_TRUE(rig.service->keep());
         EXPECT_TRUE(rig.service->wifiOnly());
         EXPECT_TRUE(rig.service->isOn());
       }},
      {"a metered path holds the scheduled pass, a forced one uploads",
       [](Rig& rig) {
         rig.recording();
         rig.monitor.set(true);
         rig.service->start();
         ASSERT_TRUE(rig.until([&] { return rig.service->metered(); }));
         rig.advance(29s);
         EXPECT_FALSE(rig.service->blocked());
         rig.advance(1s);
         ASSERT_TRUE(rig.until([&] { return rig.service->blocked().has_value(); }));
         EXPECT_EQ(rig.service->blocked(), std::string(DictationCorpusService::waitingForWiFi));
         EXPECT_EQ(rig.passes(), 0);
         EXPECT_FALSE(rig.service->lastSync());
         rig.sync(true);
         EXPECT_EQ(rig.passes(), 1);
         ASSERT_TRUE(rig.service->lastOutcome());
         EXPECT_EQ(rig.service->lastOutcome()->failed, 1);
         EXPECT_EQ(rig.service->blocked(), rig.service->lastOutcome()->errors.front()) << "the pass's first error";
         EXPECT_FALSE(rig.service->syncing());
         EXPECT_FALSE(rig.service->progress());
         std::lock_guard lock(rig.mutex);
         EXPECT_EQ(rig.lines.front(), "CORPUS: keep=true wifiOnly=true");
         EXPECT_EQ(rig.lines.back(), "CORPUS: sync uploaded=0 already=0 failed=1 bytes=" +
                                         std::to_string(rig.service->lastOutcome()->bytes));
       }},
      {"nothing to upload clears blocked and sets lastSync only",
       [](Rig& rig) {
         rig.monitor.set(true);
         rig.service->start();
         ASSERT_TRUE(rig.until([&] { return rig.service->metered(); }));
         rig.advance(30s);
         ASSERT_TRUE(rig.until([&] { return rig.service->blocked().has_value(); }));
         rig.sync(true);
         EXPECT_FALSE(rig.service->blocked());
         EXPECT_TRUE(rig.service->lastSync());
         EXPECT_FALSE(rig.service->lastOutcome());
         EXPECT_EQ(rig.passes(), 0);
       }},
      {"three dictations 10 s apart give one pass 75 s after the third",
       [](Rig& rig) {
         rig.recording();
         rig.monitor.set(false);
         for (int i = 0; i < 3; ++i) {
           rig.service->sessionClosed();
           rig.settle();
           if (i < 2) rig.advance(10s);
         }
         rig.advance(74s);
         rig.settle();
         EXPECT_EQ(rig.passes(), 0);
         rig.advance(1s);
         ASSERT_TRUE(rig.until([&] { return rig.service->lastSync().has_value(); }));
         rig.advance(200s);
         rig.settle();
         EXPECT_EQ(rig.passes(), 1);
       }},
      {"keep on gives a pass a second later, keep off none",
       [](Rig& rig) {
         rig.recording();
         rig.service->setKeep(true);
         rig.settle();
         rig.advance(1s);
         ASSERT_TRUE(rig.until([&] { return rig.service->lastSync().has_value(); }));
         EXPECT_EQ(rig.passes(), 1);
         rig.service->setKeep(false);
         EXPECT_FALSE(rig.service->isOn());
         EXPECT_EQ(rig.suite->objectForKey(DictationCorpusService::keepKey)->get<bool>() != nullptr, true);
         rig.service->sessionClosed();
         rig.settle();
         rig.advance(75s);
         rig.settle();
         rig.sync(true);
         EXPECT_EQ(rig.passes(), 1) << "with keep off every pass finds the service off";
       }},
      {"a pass asked while one runs changes nothing",
       [](Rig& rig) {
         rig.recording();
         auto first = platform::async::spawn(rig.main.executor(), rig.service->sync(true));
         ASSERT_TRUE(rig.until([&] { return rig.service->syncing(); }));
         auto second = platform::async::spawn(rig.main.executor(), rig.service->sync(true));
         ASSERT_TRUE(rig.until([&] { return first.isFinished() && second.isFinished(); }));
         EXPECT_EQ(rig.passes(), 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.run(rig);
  }
}

}  // namespace
}  // namespace tamsel::app::reports
