#pragma once
// The plan the input method follows when it is told to quit while a dictation may still use it: wait a
// little for a busy route, then retire it, committing the shown text only for a route still live.
// A watchdog outside this plan ends the process at `hardDeadlineMs` whatever the route does.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/one_of.h"

namespace tamsel::ime_model {

struct InputMethodShutdown {
  InputMethodShutdown() = delete;

  // What the input method's single route is doing.
  enum class Route {
    idle,                   // no route
    live,                   // a route shows text in a field
    pendingSubmitDecision,  // the final text is applied; whether a Return follows is awaited
    pendingReturn,          // a route-bound Return is pending
  };
  // The route's text value: its case name.
  static std::string_view rawValue(Route route);
  // The route of exactly one of the four case names (case-sensitive); none for any other text.
  static std::optional<Route> route(std::string_view rawValue);

  struct StepCases {
    struct retire {  // retire the route now; first commit the shown text when `commitShownText`
      static constexpr std::string_view name = "retire";
      bool commitShownText = false;
      bool operator==(const retire&) const = default;
    };
    struct waitForRoute {  // give the route more time
      static constexpr std::string_view name = "waitForRoute";
      bool operator==(const waitForRoute&) const = default;
    };
  };
  struct Step : StepCases, platform::OneOf<StepCases::retire, StepCases::waitForRoute> {
    using OneOf::OneOf;
  };

  static constexpr std::uint64_t routeGraceMs = 1500;    // the time a busy route gets
  static constexpr std::uint64_t hardDeadlineMs = 2600;  // the process ends then, whatever the route does

  // The next step, `elapsedMs` whole milliseconds after the shutdown began: a busy route waits until
  // `routeGraceMs` (exclusive); an idle one retires at once.
  static Step next(Route route, std::uint64_t elapsedMs);
};

}  // namespace tamsel::ime_model
