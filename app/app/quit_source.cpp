#include "app/app/quit_source.h"

#include "platform/base/file.h"

namespace tamsel::app {

std::string quitSource(const std::optional<platform::TerminationSignal>& signal, const std::filesystem::path& proc) {
  if (!signal) return "in-process, no event";
  std::string pid = "?";
  std::string name = "?";
  if (signal->sender > 0) {
    pid = std::to_string(signal->sender);
    if (auto comm = platform::readFileText(proc / pid / "comm", platform::file_limits::small)) {
      while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\r')) comm->pop_back();
      // A process names itself: no control character of its name reaches the log line.
      for (char& c : *comm) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      }
      if (!comm->empty()) name = *comm;
    }
  }
  return "signal " + platform::terminationSignalName(signal->number) + " from pid " + pid + " (" + name + ")";
}

}  // namespace tamsel::app
