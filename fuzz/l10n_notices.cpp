// The capture tour's "notices.json" as whoever runs the tour wrote it. Contract: any text gives
// pages or none; every page holds one to eight notices and only the last may hold fewer than eight.
#include "app/snapshots/l10n_notices.h"
#include "fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  namespace L10n = tamsel::app::snapshots::L10nCapture;
  const auto pages = L10n::noticePagesOf(tamsel::fuzz::text(data, size));
  for (std::size_t p = 0; p < pages.size(); ++p) {
    TAMSEL_CHECK(!pages[p].empty() && pages[p].size() <= L10n::noticesPerPage, "a page of no or too many notices");
    TAMSEL_CHECK(p + 1 == pages.size() || pages[p].size() == L10n::noticesPerPage, "a short page before the last");
  }
  return 0;
}
