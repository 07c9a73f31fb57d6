#include "engine/timing/head_word_timer_log.h"

namespace tamsel::engine {

const platform::Logger& headWordTimerLog() {
  static const platform::Logger log("org.tamsel.mlx", "head-word-timer");
  return log;
}

}  // namespace tamsel::engine
