// The session's instance on a private bus, each start its own connection as each process has: the
// first claim holds the name and the other entries still serve beside it, a later start of the same
// folders hands its launch over (held until the handler is set, then in order), one of other folders
// is never asked and runs alone, and of two starts at once exactly one is the instance. A start while
// the instance quits waits for it to let the name go and becomes the instance, or gives up at the bound;
// one beside a holder that answers nothing ends.
// A command tells the instance without claiming; the launch text carries an installed pack by name only.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>

#include "app/app/running_instance.h"
#include "platform/session/tests/private_bus.h"
#include "platform/testing/eventually.h"

namespace tamsel::app {
namespace {

using Outcome = RunningInstance::Claim::Outcome;

// The requests an instance's handler got, from the bus thread.
struct Heard {
  std::mutex lock;
  std::vector<LaunchRequest> requests;
  std::function<void(LaunchRequest)> handler() {
    return [this](LaunchRequest request) {
      const std::lock_guard hold(lock);
      requests.push_back(std::move(request));
    };
  }
  std::size_t count() {
    const std::lock_guard hold(lock);
    return requests.size();
  }
};

const std::string bundle = "org.tamsel.testsInstance";
platform::session::TextServiceName ours() {
  return RunningInstance::serviceName(bundle, "/run/user/1000/tamsel", "/home/ana/.local/share/tamsel");
}

TEST(RunningInstance, TheFirstStartHoldsTheNameAndALaterStartOfTheSameFoldersHandsItsLaunchOver) {
  platform::session::testing::PrivateBus bus;
  const auto here = ours();
  auto first = RunningInstance::claim(bus.connect(), here, {"user", {}});
  ASSERT_EQ(first.outcome, Outcome::instance) << first.why;
  ASSERT_TRUE(first.instance);
  // The program's other entries serve on the instance's connection, under the same name.
  const platform::session::TextServiceName words{bundle, "/org/tamsel/Vocabulary", bundle + ".Vocabulary", "AddToVocabulary"};
  EXPECT_TRUE(platform::session::TextService::serve(first.instance->bus(), words, [](std::string) {}));

  // While the first is still starting (no handler yet), a second start is answered and held.
  auto second = RunningInstance::claim(bus.connect(), here,
                                       {"user", {"org.tamsel://settings/audio", "org.tamsel://settings/help"}, "kwin-3f2a_TIME1234"});
  EXPECT_EQ(second.outcome, Outcome::handedOver) << second.why;
  EXPECT_FALSE(second.instance);
  Heard heard;
  first.instance->setHandler(heard.handler());
  ASSERT_EQ(heard.count(), 1u);
  auto third = RunningInstance::claim(bus.connect(), here, {"login", {}});
  EXPECT_EQ(third.outcome, Outcome::handedOver) << third.why;
  ASSERT_TRUE(platform::testing::eventually([&] { return heard.count() == 2; }));
  EXPECT_EQ(heard.requests[0].kind, "user");
  EXPECT_EQ(heard.requests[0].links, (std::vector<std::string>{"org.tamsel://settings/audio", "org.tamsel://settings/help"}));
  EXPECT_EQ(heard.requests[0].activationToken, "kwin-3f2a_TIME1234");
  EXPECT_EQ(heard.requests[1].kind, "login");
  EXPECT_TRUE(heard.requests[1].links.empty());
}

// The launcher's token rides on its own line after the links, and only a plain one does: a token of
// several lines, with spaces or control characters, or longer than 512 is left out.
TEST(LaunchRequestText, TheActivationTokenGoesOverWhenItIsOnePlainLine) {
  struct Case {
    std::string token;
    std::string arrives;
  } cases[] = {{"", ""},
               {"0f8c5a2e-9d3b-4a71-b3c1-5a4f6e7d8c9b", "0f8c5a2e-9d3b-4a71-b3c1-5a4f6e7d8c9b"},
               {"openbox-1234-host-Tamsel-0_TIME5678", "openbox-1234-host-Tamsel-0_TIME5678"},
               {"two\nlines", ""},
               {"a space", ""},
               {"bell\a", ""},
               {std::string(512, 'x'), std::string(512, 'x')},
               {std::string(513, 'x'), ""}};
  for (const Case& c : cases) {
    const LaunchRequest sent{"user", {"org.tamsel://settings/audio"}, c.token};
    const LaunchRequest heard = LaunchRequest::parse(sent.text());
    EXPECT_EQ(heard.kind, "user");
    EXPECT_EQ(heard.links, std::vector<std::string>{"org.tamsel://settings/audio"}) << c.token;
    EXPECT_EQ(heard.activationToken, c.arrives) << c.token;
  }
}

// A command's installed pack rides on its own line, by name only: a path, a hidden entry, a name with
// spaces or of more than 128 characters, or a second pack line is refused, and no pack is taken.
TEST(LaunchRequestText, AnInstalledPackGoesOverByItsNameAndABadLineIsRefused) {
  const LaunchRequest sent{.kind = "command", .installedPack = "qwen3-asr-0.6b-0123456789ab"};
  const LaunchRequest heard = LaunchRequest::parse(sent.text());
  EXPECT_EQ(heard.kind, "command");
  EXPECT_TRUE(heard.links.empty());
  EXPECT_EQ(heard.installedPack, "qwen3-asr-0.6b-0123456789ab");
  EXPECT_FALSE(heard.refusal);
  // A name that is no pack name is not written at all.
  EXPECT_EQ((LaunchRequest{.kind = "command", .installedPack = "../x"}).text(), "command");

  const std::string pack(LaunchRequest::installedPackPrefix);
  struct Case {
    std::string text;
    std::string installed;  // empty: none
    bool refused;
  } cases[] = {{"command\n" + pack + "folder-my_model.v2-0a1b2c3d4e5f", "folder-my_model.v2-0a1b2c3d4e5f", false},
               {"command\n" + pack + std::string(128, 'a'), std::string(128, 'a'), false},
               {"command\n" + pack + std::string(129, 'a'), "", true},
               {"command\n" + pack + "../../etc", "", true},
               {"command\n" + pack + "/home/ana/pack", "", true},
               {"command\n" + pack + ".locks", "", true},
               {"command\n" + pack + "..", "", true},
               {"command\n" + pack, "", true},
               {"command\n" + pack + "two words", "", true},
               {"command\n" + pack + "a\r", "", true},
               {"command\n" + pack + "one\n" + pack + "other", "", true},
               {"user\norg.tamsel://settings/audio", "", false}};
  for (const Case& c : cases) {
    const LaunchRequest read = LaunchRequest::parse(c.text);
    EXPECT_EQ(read.installedPack, c.installed) << c.text;
    EXPECT_EQ(read.refusal.has_value(), c.refused) << c.text;
    EXPECT_EQ(read.links.size(), c.text.starts_with("user") ? 1u : 0u) << "a pack line read as a link: " << c.text;
  }
}

// A command tells the running instance without claiming its name; with none running it is told so
// and takes nothing, and the next start is still the instance.
TEST(RunningInstance, ACommandTellsTheRunningInstanceAndClaimsNothingWhenNoneRuns) {
  platform::session::testing::PrivateBus bus;
  const auto here = ours();
  const LaunchRequest request{.kind = "command", .installedPack = "qwen3-asr-0.6b-0123456789ab"};
  EXPECT_FALSE(RunningInstance::tell(nullptr, here, request));
  auto commandBus = bus.connect();
  EXPECT_FALSE(RunningInstance::tell(commandBus, here, request)) << "none runs";
  auto running = RunningInstance::claim(bus.connect(), here, {"user", {}});
  ASSERT_EQ(running.outcome, Outcome::instance) << running.why;
  Heard heard;
  running.instance->setHandler(heard.handler());
  auto told = RunningInstance::tell(commandBus, here, request);
  ASSERT_TRUE(told) << told.error();
  ASSERT_TRUE(platform::testing::eventually([&] { return heard.count() == 1; }));
  EXPECT_EQ(heard.requests[0].kind, "command");
  EXPECT_EQ(heard.requests[0].installedPack, "qwen3-asr-0.6b-0123456789ab");
  // One of other folders on the same bus is never told.
  EXPECT_FALSE(RunningInstance::tell(commandBus, RunningInstance::serviceName(bundle, "/tmp/other-run", "/tmp/other-data"), request));
  EXPECT_EQ(heard.count(), 1u);
}

TEST(RunningInstance, AStartOfOtherFoldersOnTheSameBusIsNeverHandedOverAndRunsAlone) {
  platform::session::testing::PrivateBus bus;
  const auto here = ours();
  auto running = RunningInstance::claim(bus.connect(), here, {"user", {}});
  ASSERT_EQ(running.outcome, Outcome::instance) << running.why;
  Heard heard;
  running.instance->setHandler(heard.handler());
  for (const auto& other : {RunningInstance::serviceName(bundle, "/tmp/other-run/tamsel", "/home/ana/.local/share/tamsel"),
                            RunningInstance::serviceName(bundle, "/run/user/1000/tamsel", std::nullopt),
                            RunningInstance::serviceName(bundle, std::nullopt, std::nullopt)}) {
    auto elsewhere = RunningInstance::claim(bus.connect(), other, {"user", {}});
    EXPECT_EQ(elsewhere.outcome, Outcome::alone) << other.path;
    EXPECT_NE(elsewhere.why.find("owned by another program"), std::string::npos) << elsewhere.why;
  }
  EXPECT_EQ(heard.count(), 0u);

  auto unbussed = RunningInstance::claim(nullptr, here, {"user", {}});
  EXPECT_EQ(unbussed.outcome, Outcome::alone);
  EXPECT_EQ(unbussed.why, "no session bus");
}

// A holder that answers nothing (its bus thread stuck here, as in a stopped program) is neither handed
// the launch nor run beside: it may be of these very folders.
TEST(RunningInstance, AStartBesideAHolderThatAnswersNothingEnds) {
  platform::session::testing::PrivateBus bus;
  const auto here = ours();
  auto stuck = RunningInstance::claim(bus.connect(), here, {"user", {}});
  ASSERT_EQ(stuck.outcome, Outcome::instance) << stuck.why;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  stuck.instance->setHandler([released](LaunchRequest) { released.wait(); });
  const auto shortBound = [&] {
    auto connected = platform::session::SessionBus::connect(bus.address(), platform::Clock::monotonic(), std::chrono::seconds(1));
    return connected ? *connected : nullptr;
  };
  // The first call sticks in the handler; the next start's call waits behind it.
  auto first = RunningInstance::claim(shortBound(), here, {"user", {}});
  auto second = RunningInstance::claim(shortBound(), here, {"user", {}});
  release.set_value();
  for (const auto* start : {&first, &second}) {
    EXPECT_EQ(start->outcome, Outcome::unanswered) << start->why;
    EXPECT_FALSE(start->instance);
  }
}

TEST(RunningInstance, OfTwoStartsAtOnceExactlyOneIsTheInstanceAndTheOtherHandsOver) {
  platform::session::testing::PrivateBus bus;
  const auto here = ours();
  auto a = bus.connect(), b = bus.connect();
  std::promise<void> go;
  std::shared_future<void> ready = go.get_future().share();
  auto claimAt = [&ready, &here](std::shared_ptr<platform::session::SessionBus> connection) {
    return std::async(std::launch::async, [ready, connection, &here] {
      ready.wait();
      return RunningInstance::claim(connection, here, {"user", {}});
    });
  };
  auto first = claimAt(a), second = claimAt(b);
  go.set_value();
  auto one = first.get(), other = second.get();
  std::multiset<Outcome> outcomes{one.outcome, other.outcome};
  EXPECT_EQ(outcomes, (std::multiset<Outcome>{Outcome::instance, Outcome::handedOver})) << one.why << " / " << other.why;
  auto& instance = one.instance ? one.instance : other.instance;
  ASSERT_TRUE(instance);
  Heard heard;
  instance->setHandler(heard.handler());
  EXPECT_EQ(heard.count(), 1u);
}

TEST(RunningInstance, AStartWhileTheInstanceQuitsWaitsForTheNameAndRunsOrGivesUpAtTheBound) {
  platform::session::testing::PrivateBus bus;
  const auto here = ours();
  auto quitting = RunningInstance::claim(bus.connect(), here, {"user", {}});
  ASSERT_EQ(quitting.outcome, Outcome::instance) << quitting.why;
  Heard heard;
  quitting.instance->setHandler(heard.handler());
  quitting.instance->refuseLaunches();
  platform::ManualClock clock;
  const auto startAt = [&] {
    return std::async(std::launch::async, [&] { return RunningInstance::claim(bus.connect(), here, {"user", {}}, clock); });
  };

  // Never lets go: the start gives up once the wait has passed, and says why.
  auto givingUp = startAt();
  ASSERT_TRUE(platform::testing::eventually([&] { return clock.pendingWakes() == 1; }));
  clock.advance(RunningInstance::quittingWait - std::chrono::milliseconds(1));
  EXPECT_EQ(givingUp.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock.advance(std::chrono::milliseconds(1));
  const auto gaveUp = givingUp.get();
  EXPECT_EQ(gaveUp.outcome, Outcome::quitting);
  EXPECT_FALSE(gaveUp.instance);
  EXPECT_NE(gaveUp.why.find(RunningInstance::quittingError), std::string::npos) << gaveUp.why;

  // Ends while the start waits: the start holds the name and is the instance, asked by the next one.
  auto waiting = startAt();
  ASSERT_TRUE(platform::testing::eventually([&] { return clock.pendingWakes() == 1; }));
  quitting.instance.reset();  // its connection too: the process has ended
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto started = waiting.get();
  ASSERT_EQ(started.outcome, Outcome::instance) << started.why;
  Heard later;
  started.instance->setHandler(later.handler());
  EXPECT_EQ(RunningInstance::claim(bus.connect(), here, {"login", {}}).outcome, Outcome::handedOver);
  ASSERT_TRUE(platform::testing::eventually([&] { return later.count() == 1; }));
  EXPECT_EQ(heard.count(), 0u);  // the quitting one took none of the launches
}

}  // namespace
}  // namespace tamsel::app
