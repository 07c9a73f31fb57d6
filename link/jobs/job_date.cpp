#include "link/jobs/job_date.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/base/internet_date.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::link {

using namespace std::chrono;

JobDate JobDate::now() { return {floor<milliseconds>(system_clock::now())}; }

std::string JobDate::text() const {
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return buffer;
}

// The written form (milliseconds, no zone) or whole seconds with a zone; nothing in between.
std::optional<JobDate> JobDate::parse(std::string_view text) {
  const auto date = platform::InternetDateTime::parse(text);
  if (!date) return std::nullopt;
  if (!date->offset) {
    if (date->fractionDigits != 3) return std::nullopt;
    return JobDate{date->written + floor<milliseconds>(date->fraction)};
  }
  if (date->fractionDigits != 0) return std::nullopt;
  return JobDate{date->written - *date->offset};
}

nlohmann::json JobDate::toJSON() const { return text(); }

JobDate JobDate::fromJSON(const protocol::JSONValue& json) {
  const std::string string = json.text();
  auto date = parse(string);
  if (!date) json.fail(protocol::DecodeError::Kind::dataCorrupted, "invalid date " + string);
  return *date;
}

}  // namespace tamsel::link
