#include "platform/base/json_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace tamsel::platform {
namespace {

constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

}  // namespace

nlohmann::json jsonNumber(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < kExactIntegerLimit &&
      !(value == 0 && std::signbit(value))) {
    return nlohmann::json(static_cast<std::int64_t>(value));
  }
  return nlohmann::json(value);
}

nlohmann::json jsonNumber(float value) {
  if (!std::isfinite(value)) return nlohmann::json(static_cast<double>(value));
  // The double nearest to the float's shortest digits prints as those digits and narrows back
  // to the same float.
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  double widened = 0;
  std::from_chars(digits, written.ptr, widened);
  return jsonNumber(widened);
}

}  // namespace tamsel::platform
