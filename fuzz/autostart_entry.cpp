// The autostart entry found in the user's autostart folder, which any program may have written.
// Contract: any bytes give an entry or none without fault; an entry this program writes for any path
// reads back with that path as its first argument.
#include "fuzz/support/fuzz_target.h"
#include "platform/session/login_item.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  namespace session = tamsel::platform::session;
  const std::string_view text = tamsel::fuzz::text(data, size);
  if (const auto entry = session::parseAutostartEntry(text)) {
    for (const std::string& argument : entry->exec)
      TAMSEL_CHECK(argument.size() <= text.size(), "an argument longer than the entry");
  }
  if (const auto written = session::autostartEntryText("Tamsel", std::string(text))) {
    const auto entry = session::parseAutostartEntry(*written);
    TAMSEL_CHECK(entry.has_value(), "a written entry does not read back");
    TAMSEL_CHECK(entry->exec.size() == 2 && entry->exec[0] == text && entry->exec[1] == "--autostart",
                 "a written entry's program does not read back as written");
    TAMSEL_CHECK(!entry->hidden, "a written entry reads as hidden");
  }
  return 0;
}
