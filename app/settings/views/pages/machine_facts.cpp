#include "app/settings/views/pages/machine_facts.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <fstream>

#include "platform/os/cpu_name.h"
#include "platform/os/os_release.h"

namespace tamsel::app::settings_pages {

MachineFacts MachineFacts::read() {
  MachineFacts facts;
  if (auto name = platform::systemPrettyName()) facts.system = *name;
  if (struct utsname names {}; ::uname(&names) == 0) facts.kernel = names.release;
  std::ifstream dmi("/sys/class/dmi/id/product_name");
  if (std::string product; std::getline(dmi, product) && product.find_first_not_of(" \t") != std::string::npos)
    facts.product = product.substr(0, product.find_last_not_of(" \t") + 1);
  if (const std::string cpu = platform::cpuModelName(); cpu != "unknown CPU") facts.cpu = cpu;
  if (struct sysinfo info {}; ::sysinfo(&info) == 0) facts.memoryBytes = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  return facts;
}

}  // namespace tamsel::app::settings_pages
