// What tells which IBus daemon a process reaches: its environment block (/proc/PID/environ of any
// process of this user) and a daemon's address file (in the user's configuration folder).
// Contract: any bytes give variables and an address or none without fault; every variable and the
// address are whole pieces of the input (a name holds no "=" or NUL, a value no NUL, the address no
// line break).
#include "fuzz/support/fuzz_target.h"
#include "platform/input_sources/ibus_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  namespace sources = tamsel::platform::input_sources;
  const std::string_view text = tamsel::fuzz::text(data, size);
  for (const auto& [name, value] : sources::parseEnvironmentBlock(text)) {
    TAMSEL_CHECK(name.find('=') == std::string::npos && name.find('\0') == std::string::npos, "a name across entries");
    TAMSEL_CHECK(value.find('\0') == std::string::npos, "a value across entries");
    TAMSEL_CHECK(text.find(name + "=" + value) != std::string_view::npos, "a variable the block does not hold");
  }
  if (const auto address = sources::ibusAddressIn(text)) {
    TAMSEL_CHECK(!address->empty() && address->find('\n') == std::string::npos, "an address across lines");
    TAMSEL_CHECK(text.find("IBUS_ADDRESS=" + *address) != std::string_view::npos, "an address the file does not hold");
  }
  return 0;
}
