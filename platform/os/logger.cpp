#include "platform/os/logger.h"

#include <syslog.h>

#include <utility>

namespace tamsel::platform {

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::info(std::string_view message) const { write(LOG_INFO, message); }
void Logger::error(std::string_view message) const { write(LOG_ERR, message); }
void Logger::fault(std::string_view message) const { write(LOG_CRIT, message); }

void Logger::write(int priority, std::string_view message) const {
  // One syslog call per line keeps concurrent writers' lines whole.
  syslog(LOG_USER | priority, "[%s:%s] %.*s", subsystem_.c_str(), category_.c_str(), static_cast<int>(message.size()),
         message.data());
}

}  // namespace tamsel::platform
