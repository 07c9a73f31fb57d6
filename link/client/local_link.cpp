#include "link/client/local_link.h"

#include <unistd.h>

#include "common/socket_link.h"
#include "common/tamsel_identity.h"
#include "platform/os/peer_identity.h"
#include "platform/os/user_folders.h"

namespace tamsel::link::LocalLink {

namespace fs = std::filesystem;

const std::string& teamIdentifier() { return platform::Installation::current().team; }

const std::string& appGroup() {
  static const std::string group = teamIdentifier() + ".group." + idPrefix();
  return group;
}

LocalRequirement serverRequirement() { return LocalRequirement::program(common::TamselIdentity::appBundleID()); }

std::optional<std::string> socketPath() {
  auto beside = common::tamselSocketPath();
  if (!beside) return std::nullopt;
  return (fs::path(*beside).parent_path() / socketName).string();
}

std::string appsSocketDirectory() {
  auto base = platform::userRuntimeFolder();
  if (!base) base = platform::userStateFolder();
  const fs::path folder = base ? *base : fs::path("/run/user") / std::to_string(::getuid()) / "tamsel";
  return (folder / idPrefix()).string();
}

std::string appsSocketPath() { return appsSocketDirectory() + "/tamsel.sock"; }

std::optional<fs::path> jobRoot() {
  auto data = platform::userDataFolder();
  if (!data) return std::nullopt;
  return *data / idPrefix() / "jobs";
}

}  // namespace tamsel::link::LocalLink
