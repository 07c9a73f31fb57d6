#include "app/state/model_summary.h"

#include <algorithm>
#include <system_error>

#include "engine/adapter/engine_settings.h"
#include "engine/adapter/engine_state.h"

namespace tamsel::app {

namespace fs = std::filesystem;

ModelSummary ModelSummary::read(platform::UserDefaults* suite) {
  return read(suite, engine::adapter::QwenEngineSettings::dictationAdaptersRoot());
}

ModelSummary ModelSummary::read(platform::UserDefaults* suite, const fs::path& adaptersRoot) {
  ModelSummary summary;
  summary.model = engine::adapter::QwenEngineState::loadedPackName().value_or(std::string(unnamed));

  std::optional<std::string> inUse;
  if (const auto path = engine::adapter::QwenEngineSettings::dictationAdapterPath(suite, adaptersRoot)) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(*path, error);
    if (error) resolved = *path;
    // A weights file stands for the mod folder holding it.
    inUse = resolved.extension() == ".safetensors" ? resolved.parent_path().filename().string() : resolved.filename().string();
  }
  if (inUse) summary.mods.push_back(*inUse);

  std::error_code error;
  for (fs::directory_iterator it(adaptersRoot, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.') || name == "active" || name == "older") continue;
    if (name != inUse) ++summary.available;
  }
  return summary;
}

}  // namespace tamsel::app
