#pragma once
// The recorded history of one text field on the simulated desktop, as tamsel-simdesk-drive writes
// it (one JSON text a line), and the check a dictation's history must pass: the field ends holding
// exactly the expected text once and nothing else, and non-empty marked text was shown between
// the dictation key's press and the commit.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/desk_types.h"

namespace tamsel::tools {

// One line of the history. Times are seconds of CLOCK_MONOTONIC, the clock of the desktop's
// notices, so the driver's key presses and the desktop's field changes compare.
struct FieldHistoryEntry {
  enum class Kind { keyDown, keyUp, change, final };
  Kind kind = Kind::change;
  double time = 0;
  bool swallowed = false;             // keyDown, keyUp: a tap swallowed the key
  std::int64_t revision = 0;          // change: the desktop's count of field changes
  std::string value{};                // change, final: the field's text, UTF-8
  platform::sim::TextRange selection{0, 0};  // UTF-16 units
  platform::sim::TextRange marked{};         // not found while nothing is marked
  bool operator==(const FieldHistoryEntry&) const = default;
};

std::string_view name(FieldHistoryEntry::Kind kind);
// A text as a JSON string, quotes and escapes included: how a failure names the texts it compares.
std::string inQuotes(std::string_view text);

struct FieldHistoryError {
  std::string message;
  std::string description() const { return message; }
};

// The line for one entry (plain JSON, no line feed).
std::string fieldHistoryLine(const FieldHistoryEntry& entry);
// Reads a history file strictly: a line that is not an entry is an error naming its number.
std::expected<std::vector<FieldHistoryEntry>, FieldHistoryError> readFieldHistory(const std::filesystem::path& path);
std::expected<std::vector<FieldHistoryEntry>, FieldHistoryError> parseFieldHistory(std::string_view text);

// What the check found wrong, one readable line each; none when the history passes.
struct FieldHistoryVerdict {
  std::vector<std::string> failures;
  bool passed() const { return failures.empty(); }
};

// The field's end state is the last final entry (else the last change by revision, else empty).
// It must be `expected` exactly, unmarked, with no "⬢" left; a change after the first key-down
// that leaves the field unmarked holding that text is the commit, and some change between the
// key-down and the commit must show marked text that is more than placeholders and spaces.
FieldHistoryVerdict checkFieldHistory(const std::vector<FieldHistoryEntry>& history, std::string_view expected);

}  // namespace tamsel::tools
