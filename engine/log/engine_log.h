#pragma once
// EngineLog: the one sink of the engine's own lines (a checkpoint's notices, the offline recogniser's
// "MEDIA-CAPTIONS: " lines), each written whole with its area's tag. The engine adapter points it at
// the program's text log at start-up; unset, the lines go nowhere.
//
// Callable from any thread. The sink runs under the log's lock, one line at a time, so that a line is
// never interleaved and that once setSink returns the sink it replaced is never called again; a sink
// must not write to EngineLog itself.
#include <functional>
#include <string>
#include <string_view>

namespace tamsel::engine::EngineLog {

using Sink = std::function<void(const std::string&)>;
void setSink(Sink sink);
// Hands `tag` + `line` to the sink.
void write(std::string_view tag, std::string_view line);

}  // namespace tamsel::engine::EngineLog
