#pragma once
// CaptionEvents: an optional process-wide hook for the "CAPTIONS " diagnostic lines of the caption
// provider, the caption session and the player model. Nothing in the player library sets it; a host
// sets it to collect a trace. While it is unset the lines are dropped.
#include <functional>
#include <string>

namespace tamsel::player::CaptionEvents {

using Sink = std::function<void(const std::string& line)>;

void setSink(Sink sink);
bool hasSink();
// Hands the line to the sink, when one is set (never under the sink's own lock).
void send(const std::string& line);

}  // namespace tamsel::player::CaptionEvents
