#include "app/coordination/session_logs.h"

#include <memory>

#include "common/redact.h"
#include "common/tamsel_identity.h"
#include "common/tamsel_log.h"
#include "platform/os/logger.h"

namespace tamsel::app::coordination {

SessionLogs SessionLogs::system() {
  auto logger = std::make_shared<platform::Logger>("org.tamsel", "Session");
  return SessionLogs{
      [](std::string_view line) { common::TamselLog::write("APP", line); },
      [logger](Level level, std::string_view line) {
        if (level == Level::error) {
          logger->error(line);
        } else {
          logger->info(line);
        }
      },
      common::TamselIdentity::isCanary(),
  };
}

std::string SessionLogs::excerpt(std::string_view text) const {
  std::size_t end = 0;
  for (int points = 0; end < text.size() && points < 80; ++points) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;  // continuation bytes
  }
  return common::redact(text.substr(0, end), keepText);
}

}  // namespace tamsel::app::coordination
