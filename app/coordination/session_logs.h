#pragma once
// Where a session writes: the text log (prefix "APP", sessions named by the first eight characters
// of their id) and the unified log (subsystem "org.tamsel", category "Session", the whole id).
// User text reaches the unified log only through `excerpt`, which keeps it in canary builds alone.
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/uuid.h"

namespace tamsel::app::coordination {

struct SessionLogs {
  enum class Level { info, error };
  std::function<void(std::string_view)> text;
  std::function<void(Level, std::string_view)> unified;
  bool keepText = false;  // canary builds keep user text in the unified log

  // The process's logs: TamselLog with "APP", the system journal, and this build's flavour.
  static SessionLogs system();

  void write(std::string_view line) const {
    if (text) text(line);
  }
  void info(std::string_view line) const {
    if (unified) unified(Level::info, line);
  }
  void error(std::string_view line) const {
    if (unified) unified(Level::error, line);
  }
  // The first 80 characters (code points) of `text`, redacted unless text is kept.
  std::string excerpt(std::string_view text) const;
};

// The text log's name of a session: the first eight characters of its id.
inline std::string shortID(const platform::Uuid& id) { return id.uuidString().substr(0, 8); }

}  // namespace tamsel::app::coordination
