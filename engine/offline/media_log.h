#pragma once
// The offline recogniser's lines in the engine's log (EngineLog), area tag "MEDIA-CAPTIONS: ". Callable
// from any thread.
#include <string>

namespace tamsel::engine {

// Writes "MEDIA-CAPTIONS: " + line to the engine's log.
void mediaLog(const std::string& line);

}  // namespace tamsel::engine
