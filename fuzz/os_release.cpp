// The system's os-release text. Contract: any bytes give a name or none; a name is never empty,
// never longer than the text, and holds no line break.
#include "fuzz/support/fuzz_target.h"
#include "platform/os/os_release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view text = tamsel::fuzz::text(data, size);
  if (const auto name = tamsel::platform::osReleasePrettyName(text)) {
    TAMSEL_CHECK(!name->empty(), "an empty name");
    TAMSEL_CHECK(name->size() <= text.size(), "a name longer than the text");
    TAMSEL_CHECK(name->find('\n') == std::string::npos, "a name over two lines");
  }
  return 0;
}
