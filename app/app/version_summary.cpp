#include "app/app/version_summary.h"

#include "common/bundle_info.h"
#include "common/tamsel_identity.h"
#include "mx/kernels/isa.h"
#include "platform/desktop/backends.h"

namespace tamsel::app {

std::string runSummary(platform::desktop::DesktopKind chosen) {
  return "desktop backends " + platform::desktop::compiledDesktopBackendNames() + "; desktop " +
         std::string(platform::desktop::desktopKindName(chosen)) + "; kernels " +
         std::string(mx::kernels::active_path_name());
}

std::optional<int> runVersionIfRequested(std::span<const std::string> arguments, std::ostream& out) {
  if (arguments.size() != 2 || arguments[1] != "--version") return std::nullopt;
  out << "Tamsel " << common::tamselBuildDescription(common::BundleInfo::main()) << "\n"
      << "desktop backends: " << platform::desktop::compiledDesktopBackendNames() << "\n";
  for (const auto& backend : platform::desktop::compiledDesktopBackends()) {
    out << "  " << backend.name << ": " << backend.libraries << "\n";
  }
  out << "desktop: " << platform::desktop::desktopKindName(platform::desktop::chooseDesktopKind()) << "\n"
      << "kernels: " << mx::kernels::active_path_name() << "\n";
  out.flush();
  return 0;
}

}  // namespace tamsel::app
