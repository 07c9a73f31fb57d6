#include "engine/model/checkpoint_notices.h"

#include <iostream>

#include "engine/log/engine_log.h"

namespace tamsel::engine {

void checkpointNotice(const std::string& line) {
  static constexpr std::string_view tag = "Checkpoint: ";
  // One write, so that lines of two threads never mix on the terminal.
  std::cerr << (std::string(tag) + line + "\n") << std::flush;
  EngineLog::write(tag, line);
}

}  // namespace tamsel::engine
