#include "swipe/swipe_trace.h"

#include <cstdio>

#include "protocol/wire/json_coding.h"

namespace tamsel::swipe {

nlohmann::json TraceDate::toJSON() const {
  using namespace std::chrono;
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return nlohmann::json(std::string(text));
}

TraceDate TraceDate::fromJSON(const protocol::JSONValue& value) {
  using namespace std::chrono;
  const std::string text = value.text();
  const auto digits = [&](std::size_t from, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const bool shaped = text.size() == 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
                      text[16] == ':' && text[19] == 'Z' && digits(0, 4, y) && digits(5, 2, mo) && digits(8, 2, d) &&
                      digits(11, 2, h) && digits(14, 2, mi) && digits(17, 2, s);
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!shaped || !date.ok() || h > 23 || mi > 59 || s > 59) {
    value.fail(protocol::DecodeError::Kind::dataCorrupted, "Expected date string to be ISO8601-formatted.");
  }
  return {sys_days{date} + hours{h} + minutes{mi} + seconds{s}};
}

namespace TraceIO {

std::string ReadError::description() const {
  if (const auto* file = std::get_if<platform::FileError>(&error)) return file->description();
  return "read trace record " + std::to_string(record) + ": " + std::get<protocol::DecodeError>(error).description();
}

std::expected<std::string, platform::JSONWriteError> jsonl(const std::vector<SwipeTrace>& traces) {
  std::string out;
  for (const SwipeTrace& trace : traces) {
    auto line = platform::plainJSON(protocol::encode(trace));
    if (!line) return std::unexpected(line.error());
    out += *line;
    out += '\n';
  }
  return out;
}

std::expected<std::vector<SwipeTrace>, ReadError> parse(std::string_view bytes) {
  std::vector<SwipeTrace> traces;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view piece = bytes.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    auto trace = protocol::decodeText<SwipeTrace>(piece);
    if (!trace) return std::unexpected(ReadError{trace.error(), traces.size()});
    traces.push_back(std::move(*trace));
  }
  return traces;
}

std::expected<std::vector<SwipeTrace>, ReadError> read(const std::filesystem::path& path) {
  auto bytes = platform::readFileText(path);
  if (!bytes) return std::unexpected(ReadError{bytes.error(), 0});
  return parse(*bytes);
}

}  // namespace TraceIO

}  // namespace tamsel::swipe
