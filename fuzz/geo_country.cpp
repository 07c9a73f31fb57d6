// A country database (".mmdb") as the place lookup opens it: the file may be the user's own. Contract:
// any bytes open or fail with a typed error, never a fault or a hang; an open database answers every
// lookup (IPv4 and IPv6, mapped and bracketed) with a country or nothing, and `country` agrees with
// `record`. Seeds: small databases written by MaxMind's own writer (player/client/tests/make_country_db.pl).
#include <string>
#include <vector>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/client/geo_country.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tamsel::player::GeoCountry;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  auto reader = GeoCountry::fromBytes(std::vector<std::uint8_t>(data, data + size));
  if (!reader) {
    TAMSEL_CHECK(!reader.error().description().empty(), "a failure without a text");
    return 0;
  }
  for (const char* address : {"81.2.69.160", "10.0.0.1", "0.0.0.0", "255.255.255.255", "2001:db8::1", "::",
                              "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::ffff:81.2.69.160", "[2001:db8::1]:8096"}) {
    const auto record = reader->record(address);
    const auto country = reader->country(address);
    TAMSEL_CHECK(record.has_value() == country.has_value(), "country and record disagree");
    if (record) TAMSEL_CHECK(record->name || record->isoCode, "a record with neither name nor code");
  }
  return 0;
}
