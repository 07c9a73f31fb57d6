#include "app/settings/views/pages/buffer_cache_limit.h"

#include <algorithm>

#include "engine/adapter/engine_settings.h"
#include "engine/streaming/inference_service.h"

namespace tamsel::app::settings_pages::BufferCacheLimit {

namespace Settings = engine::adapter::QwenEngineSettings;

int64_t initialMB(const platform::UserDefaults* suite) { return Settings::cacheLimitMB(suite); }

void apply(double megabytes, platform::UserDefaults* suite, const Log& log) {
  const auto whole = static_cast<int64_t>(megabytes);
  if (suite) (void)suite->set(platform::DefaultsValue(whole), Settings::Keys::cacheLimitMB);
  engine::InferenceService::setCacheLimit(std::max<int64_t>(whole, 0) << 20);
  if (log) log("MLX MEMORY: buffer cache cap set to " + std::to_string(whole) + " MB");
}

std::string label(double megabytes) {
  const auto whole = static_cast<int64_t>(megabytes);
  return whole == 0 ? "None" : std::to_string(whole) + " MB";
}

}  // namespace tamsel::app::settings_pages::BufferCacheLimit
