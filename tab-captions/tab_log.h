#pragma once
// Where a tab-caption component writes its log lines: the system log under its subsystem (the
// service's own "org.tamsel.player" unless its owner names another) and the component's category, or
// a sink the owner (a test) supplies.
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/logger.h"

namespace tamsel::tab_captions {

class TabLog {
 public:
  enum class Level { info, error };
  using Sink = std::function<void(Level, std::string_view)>;

  explicit TabLog(std::string category, Sink sink = {}, std::string subsystem = "org.tamsel.player");
  void info(std::string_view message) const;
  void error(std::string_view message) const;

 private:
  platform::Logger logger_;
  Sink sink_;
};

}  // namespace tamsel::tab_captions
