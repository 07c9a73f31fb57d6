// A request head as a cast receiver (or anything on the LAN) sends it to the local AirPlay HTTP
// server, and a Range value. Contract: any bytes are accepted with a valid name below the
// capability or refused with one of the server's statuses, never a fault; a range is inside the
// resource. Seeds: GET and HEAD heads with and without ranges, and refused ones.
#include <cstdint>
#include <string_view>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/cast/cast_http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::player;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view capability = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const auto parsed = parseAirPlayRequest(head, capability);
  if (const auto* accepted = std::get_if<HttpAccepted>(&parsed)) {
    TAMSEL_CHECK(validAirPlayName(accepted->name), "an accepted name that is not valid");
    if (accepted->range) {
      for (std::int64_t count : {std::int64_t{0}, std::int64_t{1}, std::int64_t{50}, std::int64_t{67108864}}) {
        if (const auto range = byteRange(*accepted->range, count)) {
          TAMSEL_CHECK(range->first >= 0 && range->first <= range->last && range->last < count, "a range outside");
        }
      }
    }
  } else {
    const int status = std::get<HttpRefusal>(parsed).status;
    TAMSEL_CHECK(status == 400 || status == 404 || status == 405, "an unexpected refusal");
  }
  return 0;
}
