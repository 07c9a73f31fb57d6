#include "app/indicator/indicator_pill_setting.h"

#include <variant>

namespace tamsel::app::indicator {

namespace {

// The key's value as a Boolean (a number counts by being non-zero), else `fallback`.
bool flag(const platform::UserDefaults* suite, const char* key, bool fallback) {
  if (!suite) return fallback;
  bool enabled = fallback;
  suite->readInPlace(key, [&](const platform::DefaultsValue* value) {
    if (!value) return;
    if (const auto* flag = std::get_if<bool>(&value->storage)) enabled = *flag;
    else if (const auto* integer = std::get_if<std::int64_t>(&value->storage)) enabled = *integer != 0;
    else if (const auto* real = std::get_if<double>(&value->storage)) enabled = *real != 0;
  });
  return enabled;
}

}  // namespace

bool indicatorPillEnabled(const platform::UserDefaults* suite, bool isCanary) {
  return flag(suite, indicatorPillKey, isCanary);
}

bool indicatorFieldRingEnabled(const platform::UserDefaults* suite) { return flag(suite, indicatorFieldRingKey, false); }

}  // namespace tamsel::app::indicator
