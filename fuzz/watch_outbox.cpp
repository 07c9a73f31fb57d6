// The media library's watch-report outbox file, which a crash, another build or the user may have
// left in any state. Contract: any bytes decode to entries or to nothing, never a fault; entries
// with finite numbers write back and read again as the same entries.
#include <cmath>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/library/pending_watch_reports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tamsel::player::PendingWatchReports;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto entries = PendingWatchReports::decode({reinterpret_cast<const char*>(data), size});
  if (!entries) return 0;
  for (const auto& entry : *entries) {
    (void)entry.payload.valid();
    (void)PendingWatchReports::sessionKey(entry.payload);
    if (!std::isfinite(entry.payload.position) || !std::isfinite(entry.due) || !std::isfinite(entry.updated)) return 0;
  }
  const auto again = PendingWatchReports::decode(PendingWatchReports::encode(*entries));
  TAMSEL_CHECK(again.has_value(), "written entries do not read back");
  TAMSEL_CHECK(*again == *entries, "written entries read back as others");
  return 0;
}
