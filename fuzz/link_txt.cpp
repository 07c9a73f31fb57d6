// A browsed advertisement's TXT record as LAN discovery reads it: the record into its dictionary,
// the dictionary into an endpoint id and addresses, the first address into a port. Contract: what
// parses is advertised again as the same id and addresses.
#include "fuzz/support/fuzz_target.h"
#include "link/transport/link_bonjour.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bonjour = tamsel::link::TamselLinkBonjour;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto txt = bonjour::decode(tamsel::platform::net::TxtRecord(data, data + size));
  if (!txt) return 0;
  const auto advertised = bonjour::parse(*txt);
  if (!advertised) return 0;
  TAMSEL_CHECK(advertised->addrs.size() <= 4, "more than four addresses");
  (void)bonjour::port(advertised->addrs);
  const auto again = bonjour::decode(bonjour::encode(bonjour::txt(advertised->id, advertised->addrs)));
  TAMSEL_CHECK(again.has_value(), "an advertised record does not read");
  const auto back = bonjour::parse(*again);
  TAMSEL_CHECK(back && back->id == advertised->id && back->addrs == advertised->addrs,
               "an advertisement does not read back");
  return 0;
}
