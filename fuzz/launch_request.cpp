// The launch text another program of the session hands the running Tamsel over the bus (another
// start's links and token, a command's installed pack), as LaunchRequest::parse reads it.
// Contract: any bytes read; an installed pack is a plain pack name or none, and none when a pack line
// was refused; what reads writes back (text) to a text that reads the same.
#include <string>

#include "app/app/launch_request.h"
#include "fuzz/support/fuzz_target.h"

using namespace tamsel::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const LaunchRequest heard = LaunchRequest::parse(tamsel::fuzz::text(data, size));
  TAMSEL_CHECK(heard.installedPack.empty() || isPackName(heard.installedPack), "a pack that is no pack name");
  TAMSEL_CHECK(!heard.refusal || heard.installedPack.empty(), "a refused pack line kept its pack");
  TAMSEL_CHECK(heard.kind.find('\n') == std::string::npos, "a kind of two lines");
  const LaunchRequest again = LaunchRequest::parse(heard.text());
  TAMSEL_CHECK(again.kind == heard.kind && again.links == heard.links && again.activationToken == heard.activationToken &&
                   again.installedPack == heard.installedPack && !again.refusal,
               "the written text reads otherwise");
  return 0;
}
