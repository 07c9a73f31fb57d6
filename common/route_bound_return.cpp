#include "common/route_bound_return.h"

namespace tamsel::common {

namespace {
constexpr std::uint64_t tagMark = 0x424545;
}

std::int64_t tamselRouteBoundReturnEventUserData(const platform::Uuid& operationID) {
  std::uint64_t value = tagMark << 40;
  for (int i = 0; i < 4; ++i) value |= std::uint64_t{operationID.bytes[static_cast<std::size_t>(i)]} << (8 * i);
  return static_cast<std::int64_t>(value);
}

bool tamselIsRouteBoundReturnEventUserData(std::int64_t userData) {
  return (static_cast<std::uint64_t>(userData) >> 40) == tagMark;
}

}  // namespace tamsel::common
