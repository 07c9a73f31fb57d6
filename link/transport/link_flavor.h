#pragma once
// The identifier prefix of this build, from which the link's keychain names, sockets and folders
// are built. Computed once per process: a change of the bundle key or the environment takes effect
// at the next launch.
#include <optional>
#include <string>

namespace tamsel::link::TamselLinkFlavor {

// The bundle key TamselIDPrefix when it holds a real value, else TAMSEL_ID_PREFIX when set (its
// value unchanged, even when empty), else "org.tamsel".
std::string idPrefixFrom(const std::optional<std::string>& bundleValue, const char* environmentValue);
// This process's prefix.
const std::string& idPrefix();

}  // namespace tamsel::link::TamselLinkFlavor
