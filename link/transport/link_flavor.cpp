#include "link/transport/link_flavor.h"

#include <cstdlib>

#include "common/bundle_info.h"

namespace tamsel::link::TamselLinkFlavor {

std::string idPrefixFrom(const std::optional<std::string>& bundleValue, const char* environmentValue) {
  if (bundleValue) return *bundleValue;  // BundleInfo already drops empty and "$(...)" values
  if (environmentValue) return environmentValue;
  return "org.tamsel";
}

const std::string& idPrefix() {
  static const std::string prefix =
      idPrefixFrom(common::BundleInfo::main().value("TamselIDPrefix"), std::getenv("TAMSEL_ID_PREFIX"));
  return prefix;
}

}  // namespace tamsel::link::TamselLinkFlavor
