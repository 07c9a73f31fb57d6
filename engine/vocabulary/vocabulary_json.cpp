#include "engine/vocabulary/vocabulary_json.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace tamsel::engine::vocabulary {
namespace {

using nlohmann::json;
using Entry = PersonalVocabulary::Entry;
using Tombstone = PersonalVocabulary::Tombstone;

std::unexpected<VocabularyError> failure(std::string_view where, std::string_view what) {
  return std::unexpected(VocabularyError{"decode vocabulary: " + std::string(where) + ": " + std::string(what)});
}

// A JSON integer that fits 64 signed bits (a fractional or larger number is not one).
std::optional<std::int64_t> integerOf(const json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

// A required member; a missing one or a null is an error.
std::expected<const json*, VocabularyError> required(const json& object, const char* key, std::string_view where) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return failure(where, std::string("missing \"") + key + "\"");
  return &*found;
}

// An optional member: null when missing or null.
const json* optional(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::expected<std::string, VocabularyError> stringOf(const json& value, std::string_view where) {
  if (!value.is_string()) return failure(where, "not a string");
  return value.get<std::string>();
}

std::expected<Date, VocabularyError> dateOf(const json& value, std::string_view where) {
  auto text = stringOf(value, where);
  if (!text) return std::unexpected(text.error());
  auto date = parseDate(*text);
  if (!date) return failure(where, "not an ISO 8601 date in whole seconds: " + *text);
  return *date;
}

std::expected<Tombstone, VocabularyError> tombstoneFromJSON(const json& value, std::string_view where) {
  if (!value.is_object()) return failure(where, "not an object");
  auto spelling = required(value, "spelling", where);
  if (!spelling) return std::unexpected(spelling.error());
  auto text = stringOf(**spelling, std::string(where) + ".spelling");
  if (!text) return std::unexpected(text.error());
  auto at = required(value, "at", where);
  if (!at) return std::unexpected(at.error());
  auto date = dateOf(**at, std::string(where) + ".at");
  if (!date) return std::unexpected(date.error());
  return Tombstone{std::move(*text), *date};
}

std::expected<Entry, VocabularyError> entryAt(const json& value, const std::string& where) {
  if (!value.is_object()) return failure(where, "not an object");
  Entry entry;
  auto spelling = required(value, "spelling", where);
  if (!spelling) return std::unexpected(spelling.error());
  auto text = stringOf(**spelling, where + ".spelling");
  if (!text) return std::unexpected(text.error());
  entry.spelling = std::move(*text);
  auto sourceMember = required(value, "source", where);
  if (!sourceMember) return std::unexpected(sourceMember.error());
  auto raw = stringOf(**sourceMember, where + ".source");
  if (!raw) return std::unexpected(raw.error());
  auto source = PersonalVocabulary::sourceFromRaw(*raw);
  if (!source) return failure(where + ".source", "unknown source \"" + *raw + "\"");
  entry.source = *source;
  if (const json* weight = optional(value, "weight")) {
    if (!weight->is_number()) return failure(where + ".weight", "not a number");
    entry.weight = weight->get<double>();
  }
  if (const json* swipe = optional(value, "swipe")) {
    if (!swipe->is_boolean()) return failure(where + ".swipe", "not true or false");
    entry.swipe = swipe->get<bool>();
  }
  if (const json* languages = optional(value, "languages")) {
    if (!languages->is_array()) return failure(where + ".languages", "not an array");
    entry.languages.emplace();
    for (const json& language : *languages) {
      if (!language.is_string()) return failure(where + ".languages", "holds a value that is not a string");
      entry.languages->push_back(language.get<std::string>());
    }
  }
  if (const json* note = optional(value, "note")) {
    auto noteText = stringOf(*note, where + ".note");
    if (!noteText) return std::unexpected(noteText.error());
    entry.note = std::move(*noteText);
  }
  if (const json* added = optional(value, "added")) {
    auto date = dateOf(*added, where + ".added");
    if (!date) return std::unexpected(date.error());
    entry.added = *date;
  }
  if (const json* dictated = optional(value, "dictated")) {
    if (!dictated->is_object()) return failure(where + ".dictated", "not an object");
    entry.dictated.emplace();
    for (const auto& [device, count] : dictated->items()) {
      auto number = integerOf(count);
      if (!number) return failure(where + ".dictated." + device, "not an integer");
      (*entry.dictated)[device] = *number;
    }
  }
  return entry;
}

}  // namespace

json entryJSON(const Entry& entry) {
  json object = json::object();
  object["spelling"] = entry.spelling;
  object["source"] = std::string(PersonalVocabulary::rawValue(entry.source));
  if (entry.weight) object["weight"] = *entry.weight;
  if (entry.swipe) object["swipe"] = *entry.swipe;
  if (entry.languages) object["languages"] = *entry.languages;
  if (entry.note) object["note"] = *entry.note;
  if (entry.added) object["added"] = formatDate(*entry.added);
  if (entry.dictated) {
    json counts = json::object();
    for (const auto& [device, count] : *entry.dictated) counts[device] = count;
    object["dictated"] = std::move(counts);
  }
  return object;
}

std::expected<Entry, VocabularyError> entryFromJSON(const json& value) { return entryAt(value, "entry"); }

json documentJSON(const PersonalVocabulary& document) {
  json object = json::object();
  object["schema"] = document.schema;
  json entries = json::array();
  for (const Entry& entry : document.entries) entries.push_back(entryJSON(entry));
  object["entries"] = std::move(entries);
  if (document.removed) {
    json removed = json::array();
    for (const Tombstone& tombstone : *document.removed) {
      removed.push_back(json{{"spelling", tombstone.spelling}, {"at", formatDate(tombstone.at)}});
    }
    object["removed"] = std::move(removed);
  }
  return object;
}

std::expected<PersonalVocabulary, VocabularyError> documentFromJSON(const json& value) {
  if (!value.is_object()) return failure("document", "not an object");
  PersonalVocabulary document;
  auto schema = required(value, "schema", "document");
  if (!schema) return std::unexpected(schema.error());
  auto number = integerOf(**schema);
  if (!number) return failure("schema", "not an integer");
  document.schema = *number;
  auto entries = required(value, "entries", "document");
  if (!entries) return std::unexpected(entries.error());
  if (!(*entries)->is_array()) return failure("entries", "not an array");
  for (std::size_t i = 0; i < (*entries)->size(); ++i) {
    auto entry = entryAt((**entries)[i], "entries[" + std::to_string(i) + "]");
    if (!entry) return std::unexpected(entry.error());
    document.entries.push_back(std::move(*entry));
  }
  if (const json* removed = optional(value, "removed")) {
    if (!removed->is_array()) return failure("removed", "not an array");
    document.removed.emplace();
    for (std::size_t i = 0; i < removed->size(); ++i) {
      auto tombstone = tombstoneFromJSON((*removed)[i], "removed[" + std::to_string(i) + "]");
      if (!tombstone) return std::unexpected(tombstone.error());
      document.removed->push_back(std::move(*tombstone));
    }
  }
  return document;
}

}  // namespace tamsel::engine::vocabulary
