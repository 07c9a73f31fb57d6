#pragma once
// The link library's log events and their one way out: a callback the application registers, which
// gets each admitted event as a target ("tamsel_link" for the library's own) and one line of text, the
// message first, then " name=value" per field.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tamsel::link::quic {

// Most to least severe; the numbers are those at the library's boundary.
enum class LogLevel : std::int32_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

using LogCallback = void (*)(void* context, std::int32_t level, const char* target, const char* message);

// Replaces callback, context and level together (below 2 is error, 5 and above trace); a null
// callback changes nothing. There is no way back to no callback.
void setLogCallback(LogCallback callback, void* context, std::int32_t maxLevel);

// Whether an event of `target` at `level` would be delivered. The library's own targets (beginning
// with "tamsel_link") pass up to the configured level; others (the QUIC stack) stop at info unless
// the level is trace.
bool logAdmits(LogLevel level, std::string_view target);

struct LogField {
  LogField(std::string_view name, std::string_view text) : name(name), value(text) {}
  LogField(std::string_view name, const char* text) : name(name), value(text) {}
  LogField(std::string_view name, bool flag) : name(name), value(flag ? "true" : "false") {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  LogField(std::string_view name, T number) : name(name), value(std::to_string(number)) {}

  std::string_view name;
  std::string value;  // as the line shows it
};

// One line: the message (when not empty) first, then each field as name=value, single spaces.
std::string logLine(std::string_view message, std::initializer_list<LogField> fields);

// Delivers one event when it is admitted; the texts lose any NUL characters (a target with one is
// sent empty).
void emitLog(LogLevel level, std::string_view target, std::string_view message, std::initializer_list<LogField> fields = {});

// The library's own events.
inline constexpr std::string_view logTarget = "tamsel_link";

}  // namespace tamsel::link::quic
