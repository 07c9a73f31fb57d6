#include "common/tamsel_identity.h"

#include <cstdio>
#include <cstdlib>

namespace tamsel::common {

std::string requiredBundleValue(const BundleInfo& info, std::string_view key) {
  if (auto value = info.value(key)) return *value;
  std::string message = "Info.plist has no " + std::string(key) + ": built without TAMSEL_FLAVOR";
  std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
  std::abort();
}

bool isCanaryFlavor(std::string_view flavor) { return flavor == "canary"; }

std::string nameSuffixFor(std::string_view flavor) { return isCanaryFlavor(flavor) ? " Canary" : ""; }

std::string inputMethodBundleIDFor(std::string_view idPrefix) {
  return std::string(idPrefix) + ".inputmethod.Tamsel";
}

std::string inputMethodBundleNameFor(std::string_view flavor) {
  return "TamselInput" + nameSuffixFor(flavor) + ".app";
}

std::string supportFolderNameFor(std::string_view flavor) { return "Tamsel" + nameSuffixFor(flavor); }

namespace TamselIdentity {

const std::string& flavor() {
  static const std::string value = requiredBundleValue(BundleInfo::main(), "TamselFlavor");
  return value;
}

bool isCanary() {
  static const bool value = isCanaryFlavor(flavor());
  return value;
}

const std::string& idPrefix() {
  static const std::string value = requiredBundleValue(BundleInfo::main(), "TamselIDPrefix");
  return value;
}

const std::string& appGroup() {
  static const std::string value = requiredBundleValue(BundleInfo::main(), "TamselAppGroup");
  return value;
}

const std::string& appBundleID() { return idPrefix(); }

const std::string& inputMethodBundleID() {
  static const std::string value = inputMethodBundleIDFor(idPrefix());
  return value;
}

const std::string& nameSuffix() {
  static const std::string value = nameSuffixFor(flavor());
  return value;
}

const std::string& inputMethodBundleName() {
  static const std::string value = inputMethodBundleNameFor(flavor());
  return value;
}

const std::string& supportFolderName() {
  static const std::string value = supportFolderNameFor(flavor());
  return value;
}

}  // namespace TamselIdentity

const std::string& tamselAppGroupID() { return TamselIdentity::appGroup(); }

std::string tamselBuildDescription(const BundleInfo& info) {
  auto shown = [&info](std::string_view key) { return info.value(key).value_or("?"); };
  std::string revision = shown("TamselGitSHA");
  if (revision.size() > 9) revision.resize(9);
  return shown("CFBundleShortVersionString") + " (" + shown("CFBundleVersion") + ") " + revision;
}

}  // namespace tamsel::common
