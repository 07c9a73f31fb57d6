#include "app/capture/hotkey_log.h"

#include "common/tamsel_log.h"
#include "platform/os/logger.h"

namespace tamsel::app::capture {

HotkeyLog HotkeyLog::standard() {
  static const platform::Logger logger("org.tamsel", "Hotkey");
  return {
      .unified =
          [](HotkeyLogLevel level, std::string_view message) {
            switch (level) {
              case HotkeyLogLevel::info: return logger.info(message);
              case HotkeyLogLevel::error: return logger.error(message);
              case HotkeyLogLevel::fault: return logger.fault(message);
            }
          },
      .text = [](std::string_view message) { common::TamselLog::write("APP", message); },
  };
}

}  // namespace tamsel::app::capture
