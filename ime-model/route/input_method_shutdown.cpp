#include "ime-model/route/input_method_shutdown.h"

#include <array>
#include <utility>

namespace tamsel::ime_model {
namespace {

using Route = InputMethodShutdown::Route;

constexpr std::array<std::pair<Route, std::string_view>, 4> kRawValues{{
    {Route::idle, "idle"},
    {Route::live, "live"},
    {Route::pendingSubmitDecision, "pendingSubmitDecision"},
    {Route::pendingReturn, "pendingReturn"},
}};

}  // namespace

std::string_view InputMethodShutdown::rawValue(Route route) {
  for (const auto& [candidate, text] : kRawValues) {
    if (candidate == route) return text;
  }
  return {};
}

std::optional<InputMethodShutdown::Route> InputMethodShutdown::route(std::string_view rawValue) {
  for (const auto& [candidate, text] : kRawValues) {
    if (text == rawValue) return candidate;
  }
  return std::nullopt;
}

InputMethodShutdown::Step InputMethodShutdown::next(Route route, std::uint64_t elapsedMs) {
  if (route == Route::idle) return Step::retire{false};
  if (elapsedMs < routeGraceMs) return Step::waitForRoute{};
  // Only a live route still has text to commit; the others applied their final text already.
  return Step::retire{route == Route::live};
}

}  // namespace tamsel::ime_model
