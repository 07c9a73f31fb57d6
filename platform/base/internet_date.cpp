#include "platform/base/internet_date.h"

namespace tamsel::platform {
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

bool is(std::string_view text, std::size_t at, char c) { return at < text.size() && text[at] == c; }
bool isEither(std::string_view text, std::size_t at, char upper) {
  return is(text, at, upper) || is(text, at, static_cast<char>(upper - 'A' + 'a'));
}

}  // namespace

std::optional<sys_seconds> InternetDateTime::utcSeconds() const {
  if (!offset) return std::nullopt;
  return written - *offset;
}

std::optional<sys_time<nanoseconds>> InternetDateTime::utc() const {
  const auto instant = utcSeconds();
  // A second short of the limit either way, so that the fraction fits too.
  constexpr auto reach = duration_cast<seconds>(nanoseconds::max()) - seconds(1);
  if (!instant || instant->time_since_epoch() > reach || instant->time_since_epoch() < -reach) return std::nullopt;
  return time_point_cast<nanoseconds>(*instant) + fraction;
}

std::optional<InternetDateTime> InternetDateTime::parse(std::string_view text) {
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || !is(text, 4, '-') || !is(text, 7, '-') || !isEither(text, 10, 'T') ||
      !is(text, 13, ':') || !is(text, 16, ':'))
    return std::nullopt;
  const year_month_day day{year(*y), month(static_cast<unsigned>(*mo)), std::chrono::day(static_cast<unsigned>(*d))};
  if (!day.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  InternetDateTime date;
  date.written = sys_days(day) + hours(*h) + minutes(*mi) + seconds(*s);
  std::size_t at = 19;
  if (is(text, at, '.')) {
    std::int64_t scale = 100'000'000;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++date.fractionDigits) {
      date.fraction += nanoseconds((text[at] - '0') * scale);
      scale /= 10;
    }
    if (date.fractionDigits == 0) return std::nullopt;
  }
  if (isEither(text, at, 'Z')) {
    date.offset = minutes(0);
    ++at;
  } else if (is(text, at, '+') || is(text, at, '-')) {
    const auto oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
    if (!oh || !om || !is(text, at + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    date.offset = (hours(*oh) + minutes(*om)) * (text[at] == '-' ? -1 : 1);
    at += 6;
  }
  if (at != text.size()) return std::nullopt;
  return date;
}

}  // namespace tamsel::platform
