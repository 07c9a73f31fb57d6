#pragma once
// A unified-logging channel: a subsystem ("org.tamsel.mlx") and a category within it, with three
// levels. On Linux each line goes to the system journal through syslog(3) as
// "[<subsystem>:<category>] <message>", at LOG_INFO, LOG_ERR and LOG_CRIT.
#include <string>
#include <string_view>

namespace tamsel::platform {

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  void info(std::string_view message) const;
  void error(std::string_view message) const;
  // A fault in this program itself (a broken invariant that was survived).
  void fault(std::string_view message) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  void write(int priority, std::string_view message) const;

  std::string subsystem_;
  std::string category_;
};

}  // namespace tamsel::platform
