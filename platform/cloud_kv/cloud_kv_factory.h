#pragma once
// How a program picks its cloud store, once, when it is built up: the folder backend with its
// replica in userDataFolder()/cloud-kv/<flavour> and, as its account, the shared folder that the
// environment's TAMSEL_CLOUD_FOLDER names, else the standard suite's "cloud.folder" (read at each
// exchange, so that changing the setting changes the account). An empty or relative path is no
// folder. When the replica folder cannot be used the program gets an in-memory store without
// account (logged), so that it runs on with values that last until it exits.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/cloud_kv/cloud_kv.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"

namespace tamsel::platform {

inline constexpr std::string_view kCloudFolderKey = "cloud.folder";
inline constexpr std::string_view kCloudFolderEnvironment = "TAMSEL_CLOUD_FOLDER";

// The shared folder the setting names now: `environment` (the variable's value, null when unset)
// first, then the suite's key.
std::optional<std::filesystem::path> configuredCloudFolder(const char* environment, const UserDefaults* standard);

// `flavour` is the program's support folder name ("Tamsel", "Tamsel Canary"); `standard` may be
// null (no suite: the environment alone decides).
std::shared_ptr<CloudKeyValueStore> makeCloudKeyValueStore(std::string_view flavour, std::shared_ptr<UserDefaults> standard,
                                                           Clock& clock);

}  // namespace tamsel::platform
