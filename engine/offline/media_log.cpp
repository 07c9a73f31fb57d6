#include "engine/offline/media_log.h"

#include "engine/log/engine_log.h"

namespace tamsel::engine {

void mediaLog(const std::string& line) { EngineLog::write("MEDIA-CAPTIONS: ", line); }

}  // namespace tamsel::engine
