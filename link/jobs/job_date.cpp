#include "link/jobs/job_date.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "protocol/wire/json_coding.h"

namespace tamsel::link {
namespace {

using namespace std::chrono;

// `count` decimal digits at `at`, or nothing.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool hasSeparators(std::string_view text) {
  return text.size() >= 19 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
         text[16] == ':';
}

// "YYYY-MM-DDTHH:MM:SS" at the start of the text, as a UTC time.
std::optional<sys_time<milliseconds>> dateAndTime(std::string_view text) {
  if (!hasSeparators(text)) return std::nullopt;
  auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const year_month_day day{year(*y), month(static_cast<unsigned>(*mo)), std::chrono::day(static_cast<unsigned>(*d))};
  if (!day.ok()) return std::nullopt;
  return sys_days(day) + hours(*h) + minutes(*mi) + seconds(*s);
}

}  // namespace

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

std::optional<JobDate> JobDate::parse(std::string_view text) {
  auto base = dateAndTime(text);
  if (!base) return std::nullopt;
  if (text.size() == 23 && text[19] == '.') {
    if (auto fraction = digits(text, 20, 3)) return JobDate{*base + milliseconds(*fraction)};
    return std::nullopt;
  }
  const std::string_view zone = text.substr(19);
  if (zone == "Z") return JobDate{*base};
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto h = digits(zone, 1, 2), m = digits(zone, 4, 2);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    const minutes offset = hours(*h) + minutes(*m);
    return JobDate{zone[0] == '+' ? *base - offset : *base + offset};
  }
  return std::nullopt;
}

nlohmann::json JobDate::toJSON() const { return text(); }

JobDate JobDate::fromJSON(const protocol::JSONValue& json) {
  const std::string string = json.text();
  auto date = parse(string);
  if (!date) json.fail(protocol::DecodeError::Kind::dataCorrupted, "invalid date " + string);
  return *date;
}

}  // namespace tamsel::link
