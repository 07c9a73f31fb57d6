// A desktop entry's text as another package installed it. Contract: any bytes give keys, each of
// them a part of the input with no line break, Exec's program without a "/".
#include "fuzz/support/fuzz_target.h"
#include "platform/accessibility/desktop_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view text = tamsel::fuzz::text(data, size);
  const auto keys = tamsel::platform::accessibility::parseDesktopEntry(text);
  for (const std::string* value : {&keys.icon, &keys.execProgram, &keys.wmClass}) {
    TAMSEL_CHECK(value->find('\n') == std::string::npos, "a key's value runs over a line");
    TAMSEL_CHECK(value->size() <= text.size(), "a key's value longer than the entry");
    TAMSEL_CHECK(text.find(*value) != std::string_view::npos, "a key's value that is not in the entry");
  }
  TAMSEL_CHECK(keys.execProgram.find('/') == std::string::npos, "Exec's program with a folder");
  return 0;
}
