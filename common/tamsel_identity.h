#pragma once
// The identity of this build, read once per process from its information keys, and the names
// derived from it. Both programs compile it.
#include <string>
#include <string_view>

#include "common/bundle_info.h"

namespace tamsel::common {

// The value of `key` in `info`; a missing, empty or unexpanded value stops the process with
// "Info.plist has no <key>: built without TAMSEL_FLAVOR" (there is no fallback value).
std::string requiredBundleValue(const BundleInfo& info, std::string_view key);

// The names derived from the identity values; TamselIdentity applies them to this build's values.
bool isCanaryFlavor(std::string_view flavor);                          // exactly "canary"
std::string nameSuffixFor(std::string_view flavor);                    // " Canary" or ""
std::string inputMethodBundleIDFor(std::string_view idPrefix);         // prefix + ".inputmethod.Tamsel"
std::string inputMethodBundleNameFor(std::string_view flavor);         // "TamselInput" + suffix + ".app"
std::string supportFolderNameFor(std::string_view flavor);             // "Tamsel" + suffix

// This build's identity: each value is read from BundleInfo::main() at its first use (safe from any
// thread) and never changes afterwards.
namespace TamselIdentity {
const std::string& flavor();
bool isCanary();
const std::string& idPrefix();  // reverse-DNS identifier prefix, also the URL scheme
const std::string& appGroup();
const std::string& appBundleID();
const std::string& inputMethodBundleID();
const std::string& nameSuffix();
const std::string& inputMethodBundleName();
const std::string& supportFolderName();
}  // namespace TamselIdentity

// The app group both programs share (container folder and defaults suite): TamselIdentity::appGroup().
const std::string& tamselAppGroupID();

// "<short version> (<build number>) <first 9 characters of the revision>", each missing value as
// "?": for example "1.4.2 (311) 3f9c2ab71". Never fails.
std::string tamselBuildDescription(const BundleInfo& info);

}  // namespace tamsel::common
