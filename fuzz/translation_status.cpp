// A resource folder's machine-translation status files, as the settings read them (a package or
// anyone who can write the share folder put them there). Input: the folder, laid out by
// unpackFolder. Contract: any files give a set of keys or none, never a failure; a regional
// language counts at least the keys of its base language.
#include "app/settings/machine_translation.h"
#include "fuzz/support/fuzz_target.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tamsel::app::MachineTranslation;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto folder = tamsel::fuzz::freshScratchFolder();
  tamsel::fuzz::unpackFolder({data, size}, folder);
  for (const char* base : {"pt", "de", "zh"}) {
    const auto keys = MachineTranslation::machineKeys(base, {folder});
    for (const char* region : {"-BR", "_AT", "-Hant"}) {
      const auto regional = MachineTranslation::machineKeys(std::string(base) + region, {folder});
      TAMSEL_CHECK(std::ranges::includes(regional, keys), "a regional language lost its base language's keys");
    }
  }
  return 0;
}
