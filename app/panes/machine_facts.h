#pragma once
// What the diagnostics say of this machine: the system's name (PRETTY_NAME of os-release) and kernel
// release, the DMI product name, the CPU's "model name" and the memory. Each text is "?" when it cannot
// be read. The parsers take the files' text, so a test (and the fuzz target) can hand them any.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::app::panes {

struct MachineFacts {
  std::string system = "?";   // "Debian GNU/Linux 12 (bookworm)"
  std::string kernel = "?";   // uname's release
  std::string product = "?";  // /sys/class/dmi/id/product_name
  std::string cpu = "?";      // the first "model name" of /proc/cpuinfo
  std::optional<uint64_t> memoryBytes;  // sysinfo's total RAM

  // This machine's.
  static MachineFacts read();
};

// PRETTY_NAME of an os-release text, its value unquoted as the shell would ("\"" "\\" "\$" "\`"
// escapes inside double quotes); none when absent or empty.
std::optional<std::string> osReleasePrettyName(std::string_view text);
// The value of the first "model name" line of a /proc/cpuinfo text, trimmed; none when absent.
std::optional<std::string> cpuModelName(std::string_view text);

}  // namespace tamsel::app::panes
