#pragma once
// A swipe trace record (the touch samples, the intended word, the keyboard it was drawn on, where it
// came from, optional decoding context) and TraceIO, the trace file form: JSON lines, one compact
// object per record with keys in ascending order. Trace files come from outside: a record that breaks
// the form fails the whole read.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/file.h"
#include "platform/os/json.h"
#include "protocol/wire/decode_error.h"
#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"
#include "swipe/keyboard_geometry.h"
#include "swipe/synth.h"
#include "swipe/trace_point.h"

namespace tamsel::protocol {
class JSONValue;
}

namespace tamsel::swipe {

enum class TraceSource { synthetic, simulator, device };

// A record's time: whole seconds, written as "2026-01-02T03:04:05Z" (UTC); reading takes exactly that
// form (a fraction of a second fails).
struct TraceDate {
  std::chrono::sys_seconds at;
  bool operator==(const TraceDate&) const = default;
  nlohmann::json toJSON() const;
  static TraceDate fromJSON(const protocol::JSONValue& value);
  // The whole seconds of a time (a fraction is dropped).
  static TraceDate of(std::chrono::system_clock::time_point time) {
    return {std::chrono::floor<std::chrono::seconds>(time)};
  }
};

struct SwipeTrace {
  std::int64_t schema = 1;
  std::string id;
  std::string target;
  std::optional<std::string> previous;
  std::string language;
  LayoutName layout = LayoutName::qwerty;
  Orientation orientation = Orientation::portrait;
  float width = 0;
  TraceSource source = TraceSource::synthetic;
  std::optional<std::string> set;
  std::optional<std::string> device;
  std::optional<TraceDate> recordedAt;
  std::optional<SynthStyle> synth;
  std::optional<std::vector<float>> languages;
  std::optional<std::vector<std::string>> context;
  std::vector<TracePoint> points;

  bool operator==(const SwipeTrace&) const = default;

  static constexpr auto fields() {
    using T = SwipeTrace;
    using protocol::field;
    return std::make_tuple(
        field("schema", &T::schema), field("id", &T::id), field("target", &T::target), field("previous", &T::previous),
        field("language", &T::language), field("layout", &T::layout), field("orientation", &T::orientation),
        field("width", &T::width), field("source", &T::source), field("set", &T::set), field("device", &T::device),
        field("recordedAt", &T::recordedAt), field("synth", &T::synth), field("languages", &T::languages),
        field("context", &T::context), field("points", &T::points));
  }
};

namespace TraceIO {

// Why a trace file did not read: the file, or the first record that does not decode (its line).
struct ReadError {
  std::variant<platform::FileError, protocol::DecodeError> error;
  std::size_t record = 0;  // 0-based index of the failing record
  std::string description() const;
};

// Each record compact, keys sorted, "/" bare, followed by one line feed; an empty list is no bytes.
// A non-finite number anywhere fails the whole call.
std::expected<std::string, platform::JSONWriteError> jsonl(const std::vector<SwipeTrace>& traces);
// The records of a JSON-lines file in order; empty lines are skipped.
std::expected<std::vector<SwipeTrace>, ReadError> read(const std::filesystem::path& path);
// The same over bytes already read.
std::expected<std::vector<SwipeTrace>, ReadError> parse(std::string_view bytes);

}  // namespace TraceIO

}  // namespace tamsel::swipe

template <>
struct tamsel::protocol::EnumText<tamsel::swipe::TraceSource> {
  static constexpr std::string_view typeName = "TraceSource";
  static constexpr std::array<std::string_view, 3> names{"synthetic", "simulator", "device"};
};
