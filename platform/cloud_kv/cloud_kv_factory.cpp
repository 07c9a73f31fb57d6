#include "platform/cloud_kv/cloud_kv_factory.h"

#include <cstdlib>

#include "platform/cloud_kv/cloud_kv_folder.h"
#include "platform/cloud_kv/cloud_kv_memory.h"
#include "platform/cloud_kv/cloud_store_support.h"
#include "platform/os/user_folders.h"

namespace tamsel::platform {
namespace {

std::optional<std::filesystem::path> usable(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::filesystem::path path(text);
  if (!path.is_absolute()) {
    cloudLog().error("shared folder \"" + std::string(text) + "\" is not an absolute path: no account");
    return std::nullopt;
  }
  return path.lexically_normal();
}

}  // namespace

std::optional<std::filesystem::path> configuredCloudFolder(const char* environment, const UserDefaults* standard) {
  if (environment != nullptr && *environment != '\0') return usable(environment);
  if (standard == nullptr) return std::nullopt;
  auto setting = standard->stringForKey(kCloudFolderKey);
  return setting ? usable(*setting) : std::nullopt;
}

std::shared_ptr<CloudKeyValueStore> makeCloudKeyValueStore(std::string_view flavour, std::shared_ptr<UserDefaults> standard,
                                                           Clock& clock) {
  const char* variable = std::getenv(std::string(kCloudFolderEnvironment).c_str());
  std::optional<std::string> environment = variable ? std::optional<std::string>(variable) : std::nullopt;
  std::string problem;
  if (auto data = userDataFolder()) {
    FolderCloudSetup setup{
        .replicaFolder = *data / "cloud-kv" / flavour,
        .flavour = std::string(flavour),
        .sharedFolder = [environment, standard] { return configuredCloudFolder(environment ? environment->c_str() : nullptr, standard.get()); },
    };
    auto store = FolderCloudStore::open(std::move(setup), clock);
    if (store) return *store;
    problem = store.error().description();
  } else {
    problem = data.error().description();
  }
  cloudLog().error(problem + "; values stay in memory until exit");
  MemoryCloudNetwork network(clock);
  return network.addDevice("this-machine", {.signedIn = false});
}

}  // namespace tamsel::platform
