#include "tab-captions/tab_log.h"

namespace tamsel::tab_captions {

TabLog::TabLog(std::string category, Sink sink, std::string subsystem)
    : logger_(std::move(subsystem), std::move(category)), sink_(std::move(sink)) {}

void TabLog::info(std::string_view message) const {
  if (sink_) {
    sink_(Level::info, message);
  } else {
    logger_.info(message);
  }
}

void TabLog::error(std::string_view message) const {
  if (sink_) {
    sink_(Level::error, message);
  } else {
    logger_.error(message);
  }
}

}  // namespace tamsel::tab_captions
