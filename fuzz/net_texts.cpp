// The network layer's own readers of outside text: a socket address as a ticket or a TXT record
// carries it, and a TXT record's bytes. Contract: an address that parses writes a text that parses
// back to it; a record that reads writes back to the same bytes.
#include "fuzz/support/fuzz_target.h"
#include "platform/net/service_discovery.h"
#include "platform/net/socket_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace net = tamsel::platform::net;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  if (auto address = net::SocketAddress::parse(tamsel::fuzz::text(data, size))) {
    const auto again = net::SocketAddress::parse(address->text());
    TAMSEL_CHECK(again && *again == *address, "an address text does not read back: " + address->text());
  }
  if (auto entries = net::txtEntries({data, size})) {
    TAMSEL_CHECK(net::txtRecord(*entries) == net::TxtRecord(data, data + size), "a TXT record does not write back");
  } else {
    TAMSEL_CHECK(!entries.error().description().empty(), "a TXT error without a description");
  }
  return 0;
}
