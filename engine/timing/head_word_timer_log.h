#pragma once
// The streaming word timer's logging channel: subsystem "org.tamsel.mlx", category "head-word-timer",
// created on first use and shared for the life of the process.
#include "platform/os/logger.h"

namespace tamsel::engine {

const platform::Logger& headWordTimerLog();

}  // namespace tamsel::engine
