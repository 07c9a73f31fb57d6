#include "tools/simdesk_drive/field_history.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/os/json.h"
#include "platform/sim/desk_json.h"
#include "platform/sim/desk_text.h"

namespace tamsel::tools {

using nlohmann::json;
using Kind = FieldHistoryEntry::Kind;
using platform::sim::TextRange;

namespace {

constexpr std::string_view placeholder = "\u2B22";  // the input method's geometry placeholder "⬢"
constexpr Kind kinds[] = {Kind::keyDown, Kind::keyUp, Kind::change, Kind::final};

// The desktop's readers take a fallback for numbers and flags; a history line must have them.
const json& with(const json& object, const char* key) {
  if (!object.contains(key)) throw platform::sim::DeskCodingError(std::string("field \"") + key + "\": missing");
  return object;
}

std::string rangeText(TextRange range) {
  return std::to_string(range.location) + "+" + std::to_string(range.length);
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  if (part.empty()) return 0;
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> result;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) {
    if (std::find(result.begin(), result.end(), word) == result.end()) result.push_back(word);
  }
  return result;
}

// The marked part of a field's text; empty when nothing is marked or the range lies outside it.
std::string markedText(const FieldHistoryEntry& entry) {
  if (!entry.marked.found() || entry.marked.length <= 0) return {};
  auto value = platform::sim::utf16FromUTF8(entry.value);
  if (!value) return {};
  auto start = static_cast<std::size_t>(std::clamp<std::int64_t>(entry.marked.location, 0, static_cast<std::int64_t>(value->size())));
  auto part = value->substr(start, static_cast<std::size_t>(entry.marked.length));
  return platform::sim::utf8FromUTF16(part).value_or("");
}

// Marked text a person could read: something besides placeholders and white space.
bool showsText(std::string marked) {
  for (auto at = marked.find(placeholder); at != std::string::npos; at = marked.find(placeholder)) {
    marked.erase(at, placeholder.size());
  }
  return std::any_of(marked.begin(), marked.end(), [](unsigned char c) { return c != ' ' && c != '\t' && c != '\n'; });
}

std::string withoutSpaces(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != ' ') kept.push_back(c);
  }
  return kept;
}

// A space the expected text does not have at that place: at either end, doubled, or the only
// difference between the two.
bool hasStraySpace(std::string_view value, std::string_view expected) {
  auto atEdge = [](std::string_view t) { return !t.empty() && (t.front() == ' ' || t.back() == ' '); };
  if (atEdge(value) && !atEdge(expected)) return true;
  if (value.find("  ") != std::string_view::npos && expected.find("  ") == std::string_view::npos) return true;
  return value != expected && withoutSpaces(value) == withoutSpaces(expected);
}

void describeDifference(std::string_view value, std::string_view expected, std::vector<std::string>& failures) {
  failures.push_back("the field holds " + inQuotes(value) + ", not exactly " + inQuotes(expected));
  auto times = occurrences(value, expected);
  if (value.empty() || times == 0) {
    failures.push_back("the text " + inQuotes(expected) + " is missing");
  } else if (times > 1) {
    failures.push_back("the text " + inQuotes(expected) + " is there " + std::to_string(times) + " times");
  } else {
    for (const auto& word : words(expected)) {
      auto seen = occurrences(value, word);
      auto wanted = occurrences(expected, word);
      if (seen > wanted) {
        failures.push_back("the part " + inQuotes(word) + " is there " + std::to_string(seen) + " times, not " + std::to_string(wanted));
      }
    }
  }
  if (occurrences(value, placeholder) > occurrences(expected, placeholder)) {
    failures.push_back("a geometry placeholder \"\u2B22\" is left in the field");
  }
  if (hasStraySpace(value, expected)) failures.push_back("the field has a stray space");
}

}  // namespace

std::string inQuotes(std::string_view text) { return json(std::string(text)).dump(); }

std::string_view name(Kind kind) {
  switch (kind) {
    case Kind::keyDown: return "keyDown";
    case Kind::keyUp: return "keyUp";
    case Kind::change: return "change";
    case Kind::final: return "final";
  }
  return "?";
}

std::string fieldHistoryLine(const FieldHistoryEntry& entry) {
  json line = {{"kind", name(entry.kind)}, {"time", entry.time}};
  if (entry.kind == Kind::keyDown || entry.kind == Kind::keyUp) {
    line["swallowed"] = entry.swallowed;
  } else {
    if (entry.kind == Kind::change) line["revision"] = entry.revision;
    line["value"] = entry.value;
    line["selection"] = platform::sim::toJSON(entry.selection);
    line["marked"] = platform::sim::toJSON(entry.marked);
  }
  // The value came from the desktop as UTF-8 and the time is finite: the writer cannot refuse it.
  return platform::plainJSON(line).value_or("{}");
}

std::expected<std::vector<FieldHistoryEntry>, FieldHistoryError> parseFieldHistory(std::string_view text) {
  std::vector<FieldHistoryEntry> history;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.empty()) continue;
    auto refuse = [&](const std::string& why) {
      return std::unexpected(FieldHistoryError{"field history line " + std::to_string(number) + ": " + why});
    };
    auto parsed = platform::parseJSON(line);
    if (!parsed) return refuse(parsed.error().description());
    if (!parsed->is_object()) return refuse("not an object");
    try {
      FieldHistoryEntry entry;
      auto kind = platform::sim::readString(*parsed, "kind");
      auto found = std::find_if(std::begin(kinds), std::end(kinds), [&](Kind k) { return name(k) == kind; });
      if (found == std::end(kinds)) return refuse("unknown kind " + inQuotes(kind));
      entry.kind = *found;
      entry.time = platform::sim::readDouble(with(*parsed, "time"), "time", 0);
      if (entry.kind == Kind::keyDown || entry.kind == Kind::keyUp) {
        entry.swallowed = platform::sim::readBool(with(*parsed, "swallowed"), "swallowed", false);
      } else {
        if (entry.kind == Kind::change) entry.revision = platform::sim::readInt(*parsed, "revision");
        entry.value = platform::sim::readString(*parsed, "value");
        entry.selection = platform::sim::rangeFromJSON(platform::sim::readObject(*parsed, "selection"));
        entry.marked = platform::sim::rangeFromJSON(platform::sim::readObject(*parsed, "marked"));
      }
      history.push_back(std::move(entry));
    } catch (const platform::sim::DeskCodingError& error) {
      return refuse(error.what());
    }
  }
  return history;
}

std::expected<std::vector<FieldHistoryEntry>, FieldHistoryError> readFieldHistory(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(FieldHistoryError{"read field history " + path.string() + ": cannot open it"});
  std::ostringstream text;
  text << in.rdbuf();
  auto history = parseFieldHistory(text.str());
  if (!history) return std::unexpected(FieldHistoryError{path.string() + ": " + history.error().message});
  return history;
}

FieldHistoryVerdict checkFieldHistory(const std::vector<FieldHistoryEntry>& history, std::string_view expected) {
  FieldHistoryVerdict verdict;
  auto& failures = verdict.failures;
  std::vector<FieldHistoryEntry> changes;
  for (const auto& entry : history) {
    if (entry.kind == Kind::change) changes.push_back(entry);
  }
  // Notices from several of the desktop's threads may arrive out of order; the revision is the order.
  std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.revision < b.revision; });

  FieldHistoryEntry end{.kind = Kind::final};
  auto last = std::find_if(history.rbegin(), history.rend(), [](const auto& e) { return e.kind == Kind::final; });
  if (last != history.rend()) end = *last;
  else if (!changes.empty()) end = changes.back();

  if (end.value != expected) describeDifference(end.value, expected, failures);
  if (end.marked.found()) {
    failures.push_back("the field still has a marked range " + rangeText(end.marked) + " (" + inQuotes(markedText(end)) + ")");
  }

  auto keyDown = std::find_if(history.begin(), history.end(), [](const auto& e) { return e.kind == Kind::keyDown; });
  if (keyDown == history.end()) {
    failures.push_back("no key-down of the dictation key was recorded");
    return verdict;
  }
  const double pressed = keyDown->time;
  auto commit = std::find_if(changes.begin(), changes.end(), [&](const auto& change) {
    return change.time >= pressed && !change.marked.found() && !change.value.empty() && change.value == end.value;
  });
  if (commit == changes.end()) {
    failures.push_back("the text was never committed: no change after the key-down left the field unmarked holding " +
                       inQuotes(end.value));
    return verdict;
  }
  bool shown = std::any_of(changes.begin(), commit, [&](const auto& change) {
    return change.time >= pressed && showsText(markedText(change));
  });
  if (!shown) failures.push_back("the text was committed without ever being shown as marked text after the key-down");
  return verdict;
}

}  // namespace tamsel::tools
