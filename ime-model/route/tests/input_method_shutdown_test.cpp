#include "ime-model/route/input_method_shutdown.h"

#include <limits>

#include <gtest/gtest.h>

#include "ime-model/route/tests/route_test_support.h"

namespace tamsel::ime_model {
namespace {

using Route = InputMethodShutdown::Route;
using Step = InputMethodShutdown::Step;

TEST(InputMethodShutdown, BusyRoutesWaitUntilTheGraceThenRetire) {
  const Step wait = Step::waitForRoute{};
  const Step retireCommitting = Step::retire{true};
  const Step retire = Step::retire{false};
  struct Case {
    Route route;
    std::uint64_t elapsedMs;
    Step expected;
  };
  const std::vector<Case> cases{
      {Route::idle, 0, retire},
      {Route::idle, 1499, retire},
      {Route::idle, 10000, retire},
      {Route::live, 0, wait},
      {Route::live, 1499, wait},
      {Route::live, 1500, retireCommitting},
      {Route::live, 2600, retireCommitting},
      {Route::pendingSubmitDecision, 1499, wait},
      {Route::pendingSubmitDecision, 1500, retire},
      {Route::pendingReturn, 1499, wait},
      {Route::pendingReturn, 10000, retire},
      {Route::pendingReturn, std::numeric_limits<std::uint64_t>::max(), retire},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InputMethodShutdown::next(c.route, c.elapsedMs), c.expected)
        << InputMethodShutdown::rawValue(c.route) << " at " << c.elapsedMs;
  }
  EXPECT_LT(InputMethodShutdown::routeGraceMs, InputMethodShutdown::hardDeadlineMs);
}

TEST(InputMethodShutdown, RoutesReadOnlyTheirExactNames) {
  for (Route route : {Route::idle, Route::live, Route::pendingSubmitDecision, Route::pendingReturn})
    EXPECT_EQ(InputMethodShutdown::route(InputMethodShutdown::rawValue(route)), route);
  EXPECT_EQ(InputMethodShutdown::rawValue(Route::pendingSubmitDecision), "pendingSubmitDecision");
  EXPECT_EQ(InputMethodShutdown::route("pendingReturn"), Route::pendingReturn);
  for (const char* bad : {"Live", "", "idle ", "pendingreturn"}) EXPECT_EQ(InputMethodShutdown::route(bad), std::nullopt);
}

}  // namespace
}  // namespace tamsel::ime_model
