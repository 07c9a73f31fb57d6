#pragma once
// What loading a checkpoint tells its user on the way (a head the configuration overrides, tensors put
// aside): each line goes to standard error and to the sink, which the engine adapter points at the
// program's text log. Callable from any thread.
#include <functional>
#include <string>

namespace tamsel::engine {

using CheckpointNoticeSink = std::function<void(const std::string&)>;
void setCheckpointNotices(CheckpointNoticeSink sink);
// Writes "Checkpoint: " + line to standard error and to the sink.
void checkpointNotice(const std::string& line);

}  // namespace tamsel::engine
