#include "app/indicator/indicator_pill_setting.h"

#include <variant>

namespace tamsel::app::indicator {

bool indicatorPillEnabled(const platform::UserDefaults* suite, bool isCanary) {
  if (!suite) return isCanary;
  bool enabled = isCanary;
  suite->readInPlace(indicatorPillKey, [&](const platform::DefaultsValue* value) {
    if (!value) return;
    if (const auto* flag = std::get_if<bool>(&value->storage)) enabled = *flag;
    else if (const auto* integer = std::get_if<std::int64_t>(&value->storage)) enabled = *integer != 0;
    else if (const auto* real = std::get_if<double>(&value->storage)) enabled = *real != 0;
  });
  return enabled;
}

}  // namespace tamsel::app::indicator
