#pragma once
// The offline recogniser's lines in the shared text log, area tag "MEDIA-CAPTIONS: ". The engine adapter
// points it at its text log at start-up; unset, nothing is logged. Callable from any thread.
#include <functional>
#include <string>

namespace tamsel::engine {

using MediaLogSink = std::function<void(const std::string&)>;
void setMediaLog(MediaLogSink sink);
// Writes "MEDIA-CAPTIONS: " + line to the sink.
void mediaLog(const std::string& line);

}  // namespace tamsel::engine
