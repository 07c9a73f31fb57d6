#pragma once
// Where the link's local sockets live on this machine, and the identifiers they are named by.
// The link socket "tamsel-link.sock" sits beside the input method's socket in the app group's
// runtime folder; the apps socket "tamsel.sock" has a runtime folder of its own, named by the
// identifier prefix, so the two "tamsel.sock" never meet. Job folders need to survive a reboot,
// so they live in the data folder, not beside the apps socket.
#include <filesystem>
#include <optional>
#include <string>
#include "link/client/local_socket.h"
#include "link/transport/link_flavor.h"

namespace tamsel::link::LocalLink {

inline constexpr const char* socketName = "tamsel-link.sock";

// The link's identifier prefix (link/transport/link_flavor.h).
using TamselLinkFlavor::idPrefix;
using TamselLinkFlavor::idPrefixFrom;
// The installation's team (a build setting).
const std::string& teamIdentifier();
// team + ".group." + idPrefix
const std::string& appGroup();
// What a client asks of the listener: the application's own program.
LocalRequirement serverRequirement();
// "<runtime folder>/tamsel/<app group>/tamsel-link.sock"; none when the folder cannot be made.
std::optional<std::string> socketPath();
// "<runtime folder>/tamsel/<idPrefix>" (the state folder where there is no runtime folder).
std::string appsSocketDirectory();
std::string appsSocketPath();
// userDataFolder()/<idPrefix>/jobs; none when the data folder cannot be made.
std::optional<std::filesystem::path> jobRoot();

}  // namespace tamsel::link::LocalLink
