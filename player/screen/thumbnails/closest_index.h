#pragma once
// The held still or sheet nearest to a wanted index, found in an ordered map or set by its keys.
#include <cstdint>
#include <iterator>
#include <optional>

namespace tamsel::player::screen {

// `best`, or the key of `held` (an ordered map or set of indices) closest to `wanted` when that is
// closer; on equal distance the smaller index wins. Two probes around lower_bound, no scan.
template <class Ordered>
std::optional<std::int64_t> closestIndex(const Ordered& held, std::int64_t wanted, std::optional<std::int64_t> best = {}) {
  const auto distance = [wanted](std::int64_t index) { return index > wanted ? index - wanted : wanted - index; };
  const auto consider = [&](const auto& entry) {
    std::int64_t index;
    if constexpr (requires { entry.first; }) {
      index = entry.first;
    } else {
      index = entry;
    }
    if (!best || distance(index) < distance(*best) || (distance(index) == distance(*best) && index < *best)) best = index;
  };
  const auto after = held.lower_bound(wanted);
  if (after != held.end()) consider(*after);
  if (after != held.begin()) consider(*std::prev(after));
  return best;
}

}  // namespace tamsel::player::screen
