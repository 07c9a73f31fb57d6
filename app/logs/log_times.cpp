// The times of the log command: "--since" values and the local time a log line starts with, both read
// through the C library's time zone (TZ).
#include <charconv>
#include <cmath>
#include <ctime>
#include <vector>

#include "app/logs/tamsel_log_command.h"
#include "platform/base/decimal_text.h"

namespace tamsel::app::TamselLogCommand {
namespace {

// A local wall time counted in seconds as if every day had 86400 of them (days from the civil date).
int64_t wallSeconds(int year, int month, int day, int hour, int minute, int second) {
  const int y = year - (month <= 2);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = int64_t(era) * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

int64_t wallOf(time_t t) {
  tm local{};
  localtime_r(&t, &local);
  return wallSeconds(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// The first moment whose local wall time is the given one; in a daylight-saving gap the first moment
// after the gap.
std::optional<time_t> localMoment(int year, int month, int day, int hour, int minute, int second) {
  const int64_t wanted = wallSeconds(year, month, day, hour, minute, second);
  std::optional<time_t> first;
  for (int dst : {0, 1}) {
    tm fields{};
    fields.tm_year = year - 1900, fields.tm_mon = month - 1, fields.tm_mday = day;
    fields.tm_hour = hour, fields.tm_min = minute, fields.tm_sec = second, fields.tm_isdst = dst;
    const time_t t = mktime(&fields);
    if (t == time_t(-1) && wallOf(t) != wanted) continue;
    if (wallOf(t) == wanted && (!first || t < *first)) first = t;
  }
  if (first) return first;
  // No moment shows that time: search the day around it for the first moment shown later.
  time_t low = time_t(wanted - 2 * 86400), high = time_t(wanted + 2 * 86400);
  if (wallOf(low) >= wanted || wallOf(high) < wanted) return std::nullopt;
  while (high - low > 1) {
    const time_t middle = low + (high - low) / 2;
    (wallOf(middle) >= wanted ? high : low) = middle;
  }
  return high;
}

Moment moment(time_t t) { return std::chrono::system_clock::from_time_t(t); }

bool digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<Moment> parseSince(std::string_view text, Moment now) {
  if (text.size() >= 2 && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) {
    if (const auto value = platform::parseFiniteDecimal(text.substr(0, text.size() - 1))) {
      const double unit = text.back() == 's' ? 1 : text.back() == 'm' ? 60 : 3600;
      const double seconds = *value * unit;
      if (std::fabs(seconds) > 1e12) return std::nullopt;  // beyond any calendar the clock can show
      return now - std::chrono::duration_cast<Moment::duration>(std::chrono::duration<double>(seconds));
    }
  }
  std::vector<int64_t> numbers;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(':', start), text.size());
    if (end > start)
      if (const auto n = platform::parseWholeNumber(text.substr(start, end - start))) numbers.push_back(*n);
    start = end + 1;
  }
  if (numbers.size() != 2) return std::nullopt;
  const int64_t hour = numbers[0], minute = numbers[1];
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
  const time_t today = std::chrono::system_clock::to_time_t(now);
  tm local{};
  localtime_r(&today, &local);
  const auto found = localMoment(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, int(hour), int(minute), 0);
  if (!found) return std::nullopt;
  return moment(*found);
}

std::optional<Moment> parseSince(std::string_view text) { return parseSince(text, std::chrono::system_clock::now()); }

std::optional<Moment> lineMoment(std::string_view line) {
  if (line.size() < 19) return std::nullopt;
  const std::string_view s = line.substr(0, 19);
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  for (size_t at : {0, 5, 8, 11, 14, 17})
    if (!digits(s.substr(at, at == 0 ? 4 : 2))) return std::nullopt;
  const auto field = [&](size_t at, size_t n) { return int(*platform::parseWholeNumber(s.substr(at, n))); };
  const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  static constexpr int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  if (month == 2 && day == 29 && !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return std::nullopt;
  const auto found = localMoment(year, month, day, hour, minute, second);
  if (!found) return std::nullopt;
  return moment(*found);
}

}  // namespace tamsel::app::TamselLogCommand
