#include "swipe/swipe_trace.h"

#include <cstdio>

#include "platform/base/internet_date.h"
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
  const std::string text = value.text();
  // Only the form toJSON writes: upper-case "T" and "Z", whole seconds, no leap second.
  const bool shaped = text.size() == 20 && text[10] == 'T' && text[19] == 'Z' && text.compare(17, 2, "60") != 0;
  const auto written = shaped ? platform::InternetDateTime::parse(text) : std::nullopt;
  const auto instant = written ? written->utcSeconds() : std::nullopt;
  if (!instant) value.fail(protocol::DecodeError::Kind::dataCorrupted, "Expected date string to be ISO8601-formatted.");
  return {*instant};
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
  auto bytes = platform::readFileText(path, platform::file_limits::table);
  if (!bytes) return std::unexpected(ReadError{bytes.error(), 0});
  return parse(*bytes);
}

}  // namespace TraceIO

}  // namespace tamsel::swipe
