#pragma once
// JellyfinProbe: a one-shot look at a media server before anybody signs in: what it says it is, the
// peer address and TLS version of the first request, the median of three pings and whether Quick
// Connect is on. It sends no token and changes nothing on the server.
#include <optional>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/os/clock.h"
#include "player/client/jellyfin_client.h"

namespace tamsel::player {

struct JellyfinProbe {
  std::string server{};  // the probed client's base address
  std::optional<std::string> name{};
  std::optional<std::string> version{};
  std::optional<std::string> id{};
  std::optional<double> latencyMs{};  // the median round trip of the pings
  std::optional<std::string> remoteAddress{};  // of the first request, with ":" and the port
  std::optional<std::string> tls{};  // its TLS label
  std::optional<bool> quickConnect{};  // empty when the question failed

  bool operator==(const JellyfinProbe&) const = default;

  // Five requests, one after the other, over a session of its own (the client's certificate
  // authorities kept): public info, three pings, Quick Connect. Fails only when the public info
  // does, with that error; every other failure leaves its field empty. `clock` times the pings.
  static platform::async::Async<JellyfinResult<JellyfinProbe>> run(JellyfinClient client, platform::Clock& clock);
};

// The middle of the samples once sorted (of two, the larger); none without samples.
std::optional<double> medianLatency(std::vector<double> samples);

}  // namespace tamsel::player
