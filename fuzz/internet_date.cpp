// The one internet date-time reader (reports, job records, the media server's dates). Contract: any
// bytes read or are refused, never a fault; a read date-time has an instant exactly when it has a
// zone (with its fraction only within the reach of nanoseconds), its fraction is under a second, and
// written back to the second it gives the text's own first 19 characters (with "T").
#include <cstdio>
#include <string>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "platform/base/internet_date.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto date = tamsel::platform::InternetDateTime::parse(text);
  if (!date) return 0;
  TAMSEL_CHECK(date->utcSeconds().has_value() == date->offset.has_value(), "an instant without a zone, or the reverse");
  if (const auto utc = date->utc())
    TAMSEL_CHECK(*utc == *date->utcSeconds() + date->fraction, "an instant other than its second and fraction");
  TAMSEL_CHECK(date->fraction >= nanoseconds(0) && date->fraction < seconds(1), "a fraction of a second or more");
  TAMSEL_CHECK((date->fractionDigits > 0) == (text.size() > 19 && text[19] == '.'), "a fraction the text lacks");
  if (text.substr(17, 2) == "60") return 0;  // a leap second reads as the next minute
  const auto day = floor<days>(date->written);
  const year_month_day ymd(day);
  const hh_mm_ss clock(date->written - day);
  char again[32];
  std::snprintf(again, sizeof again, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string written(text.substr(0, 19));
  if (written[10] == 't') written[10] = 'T';
  TAMSEL_CHECK(written == again, "a date-time other than the one written");
  return 0;
}
