#include "engine/adapter/correction_store.h"

#include "platform/os/user_folders.h"

namespace tamsel::engine::adapter {

std::filesystem::path CorrectionStore::baseURL() {
  auto base = platform::userDataFolder();
  if (!base) base = platform::userRuntimeFolder();
  if (!base) return {};
  return *base / "Tamsel" / "hotwords";
}

}  // namespace tamsel::engine::adapter
