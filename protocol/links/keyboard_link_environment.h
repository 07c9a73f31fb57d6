#pragma once
// What both ends of the keyboard link read from the machine: the link clock, the time of day and
// the installation whose programs they accept as peers (tests hand in their own); and the short
// form of identifiers in both ends' log lines.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/os/peer_identity.h"
#include "platform/os/uuid.h"

namespace tamsel::protocol {

// The link clock: the machine's raw uptime in nanoseconds (CLOCK_MONOTONIC_RAW). It reads the same
// in every process of the machine, so that a status the application stamps can be timed by the
// keyboard that receives it.
std::uint64_t keyboardLinkNow();

struct KeyboardLinkEnvironment {
  // Peers must be programs that this installation's manifests list (the team-only rule).
  platform::Installation installation = platform::Installation::current();
  std::function<std::uint64_t()> linkNow = keyboardLinkNow;
  // The time of day, for how old a status is and when latencies were last summarised.
  std::function<std::chrono::system_clock::time_point()> wallNow = [] { return std::chrono::system_clock::now(); };
};

// The first 8 characters of an identifier's upper-case text, as both ends' log lines show it.
std::string keyboardLinkShortID(const platform::Uuid& id);

}  // namespace tamsel::protocol
