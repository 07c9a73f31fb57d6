#pragma once
// What loading a checkpoint tells its user on the way (a head the configuration overrides, tensors put
// aside): each line goes to standard error and to the engine's log (EngineLog). Callable from any thread.
#include <string>

namespace tamsel::engine {

// Writes "Checkpoint: " + line to standard error and to the engine's log.
void checkpointNotice(const std::string& line);

}  // namespace tamsel::engine
