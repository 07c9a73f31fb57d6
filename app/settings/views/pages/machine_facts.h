#pragma once
// What the diagnostics say of this machine: the system's name (PRETTY_NAME of os-release) and kernel
// release, the DMI product name, the CPU's model name and the memory. Each text is "?" when it cannot
// be read.
#include <cstdint>
#include <optional>
#include <string>

namespace tamsel::app::settings_pages {

struct MachineFacts {
  std::string system = "?";   // "Debian GNU/Linux 12 (bookworm)"
  std::string kernel = "?";   // uname's release
  std::string product = "?";  // /sys/class/dmi/id/product_name
  std::string cpu = "?";      // the first "model name" of /proc/cpuinfo
  std::optional<uint64_t> memoryBytes;  // sysinfo's total RAM

  // This machine's.
  static MachineFacts read();
};

}  // namespace tamsel::app::settings_pages
