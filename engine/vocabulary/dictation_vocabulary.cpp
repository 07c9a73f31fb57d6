#include "engine/vocabulary/dictation_vocabulary.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "common/redact.h"
#include "engine/vocabulary/vocabulary_file_lock.h"
#include "engine/vocabulary/vocabulary_folder_move.h"
#include "engine/vocabulary/vocabulary_json.h"
#include "engine/vocabulary/word_key.h"
#include "engine/vocabulary/word_voice_folder.h"
#include "platform/base/private_files.h"
#include "platform/base/file.h"
#include "platform/os/json.h"

namespace tamsel::engine::vocabulary {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Unicode white space (the White_Space property) and line breaks, as trimming knows them.
bool isSpace(char32_t c) {
  return isLineBreak(c) || c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point at `at` of valid UTF-8 and its length; a stray byte counts as itself.
std::pair<char32_t, std::size_t> codePoint(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  if (byte < 0xC0 || at + length > text.size()) return {byte, 1};
  char32_t c = byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {c, length};
}

std::string trimmed(std::string_view piece) {
  std::size_t begin = 0, end = piece.size();
  while (begin < end) {
    auto [c, length] = codePoint(piece, begin);
    if (!isSpace(c)) break;
    begin += length;
  }
  // Walk forward to find the last non-space code point's end.
  std::size_t lastEnd = begin;
  for (std::size_t at = begin; at < end;) {
    auto [c, length] = codePoint(piece, at);
    at += length;
    if (!isSpace(c)) lastEnd = at;
  }
  return std::string(piece.substr(begin, lastEnd - begin));
}

std::string keyOf(std::string_view spelling) { return wordKey(spelling); }

// The removed word of `key`, or the list's end.
auto findRemoved(std::vector<DictationVocabulary::RemovedWord>& removed, const std::string& key) {
  return std::ranges::find_if(removed, [&](const auto& word) { return keyOf(word.entry.spelling) == key; });
}

}  // namespace

struct DictationVocabulary::Edit {
  std::unique_ptr<VocabularyFileLock> lock;  // held from the load to the last write
  PersonalVocabulary document;
  std::vector<RemovedWord> removed;
  Date now;
};

std::optional<DictationVocabulary::Edit> DictationVocabulary::openEdit() const {
  auto file = fileURL();
  if (!file) return std::nullopt;
  auto lock = std::make_unique<VocabularyFileLock>(*file);
  return Edit{std::move(lock), loadDocument(), loadRemoved(), environment_.now()};
}

DictationVocabulary::DictationVocabulary(Environment environment) : environment_(std::move(environment)) {}

std::optional<fs::path> DictationVocabulary::fileURL() const {
  if (!environment_.container) return std::nullopt;
  return VocabularyFolderMove::vocabularyFile(*environment_.container);
}

fs::path DictationVocabulary::removedFile() const { return environment_.voiceRoot / "removed.json"; }

PersonalVocabulary DictationVocabulary::loadDocument() const {
  auto file = fileURL();
  if (!file) return {};
  return PersonalVocabulary::load(*file).value_or(PersonalVocabulary{});
}

std::vector<DictationVocabulary::RemovedWord> DictationVocabulary::loadRemoved() const {
  auto text = platform::readPrivateFileText(removedFile(), platform::file_limits::document);
  if (!text) return {};
  auto value = platform::parseJSON(*text);
  if (!value || !value->is_array()) return {};
  std::vector<RemovedWord> words;
  for (const json& item : *value) {
    if (!item.is_object() || !item.contains("entry") || !item.contains("removedAt")) return {};
    auto entry = entryFromJSON(item["entry"]);
    auto at = item["removedAt"].is_string() ? parseDate(item["removedAt"].get<std::string>()) : std::nullopt;
    if (!entry || !at) return {};
    words.push_back(RemovedWord{std::move(*entry), *at});
  }
  return words;
}

bool DictationVocabulary::saveDocument(const PersonalVocabulary& document) const {
  const fs::path file = *fileURL();
  if (auto made = platform::makePrivateFolder(file.parent_path()); !made) {
    environment_.log("VOCAB: cannot save " + file.string() + ": " + made.error().code.message());
    return false;
  }
  if (auto saved = document.save(file); !saved) {
    environment_.log("VOCAB: cannot save " + file.string() + ": " + saved.error().description());
    return false;
  }
  environment_.log("VOCAB: saved " + std::to_string(document.entries.size()) + " entries to " + file.string());
  return true;
}

void DictationVocabulary::saveRemoved(const std::vector<RemovedWord>& words) const {
  json list = json::array();
  for (const RemovedWord& word : words) {
    list.push_back(json{{"entry", entryJSON(word.entry)}, {"removedAt", formatDate(word.removedAt)}});
  }
  auto text = platform::prettyJSON(list);
  (void)platform::makePrivateFolder(environment_.voiceRoot);  // the write reports what failed
  auto written = text ? platform::writePrivateFile(removedFile(), *text)
                      : std::expected<void, platform::FileError>(std::unexpected(platform::FileError{"encode", removedFile(), {}}));
  if (!written) environment_.log("VOCAB: cannot save " + removedFile().string() + ": " + written.error().description());
}

std::string DictationVocabulary::joined(const std::vector<std::string>& spellings) const {
  std::string text;
  for (const std::string& spelling : spellings) {
    if (!text.empty()) text += ", ";
    text += common::redact(spelling, environment_.keepWordsInLog);
  }
  return text;
}

void DictationVocabulary::addAfterTombstone(PersonalVocabulary& document, PersonalVocabulary::Entry entry, Date now) const {
  const std::string key = keyOf(entry.spelling);
  Date added = now;
  if (document.removed) {
    for (const auto& tombstone : *document.removed) {
      if (keyOf(tombstone.spelling) != key) continue;
      added = std::max(added, Date(std::chrono::floor<std::chrono::seconds>(tombstone.at) + std::chrono::seconds(1)));
    }
  }
  entry.added = added;
  document.add(std::move(entry), now);
}

std::vector<std::string> DictationVocabulary::allSpellings() const {
  auto file = fileURL();
  if (!file) return {};
  auto document = PersonalVocabulary::load(*file);
  if (!document) return {};
  std::vector<const PersonalVocabulary::Entry*> entries;
  for (const auto& entry : document->entries) entries.push_back(&entry);
  std::ranges::stable_sort(entries, [](const auto* a, const auto* b) {
    if (a->added && b->added) return *a->added > *b->added;
    return a->added.has_value() && !b->added.has_value();
  });
  std::vector<std::string> spellings;
  for (const auto* entry : entries) spellings.push_back(entry->spelling);
  return spellings;
}

std::vector<std::string> DictationVocabulary::add(const std::vector<std::string>& spellings) {
  auto edit = openEdit();
  if (!edit) return {};
  std::set<std::string> known;
  for (const auto& entry : edit->document.entries) known.insert(keyOf(entry.spelling));
  std::vector<std::string> added;
  for (const std::string& spelling : spellings) {
    if (!known.insert(keyOf(spelling)).second) continue;
    addAfterTombstone(edit->document, PersonalVocabulary::Entry{.spelling = spelling}, edit->now);
    added.push_back(spelling);
  }
  // Not saved (a full disk): nothing was added, and the removed list keeps its words.
  if (added.empty() || !saveDocument(edit->document)) return {};
  // A word added by hand is no longer one of the removed words.
  auto& removed = edit->removed;
  const std::size_t before = removed.size();
  std::set<std::string> addedKeys;
  for (const std::string& spelling : added) addedKeys.insert(keyOf(spelling));
  std::erase_if(removed, [&](const RemovedWord& word) { return addedKeys.contains(keyOf(word.entry.spelling)); });
  if (removed.size() != before) saveRemoved(removed);
  edit.reset();
  changes_.tell();
  return added;
}

std::vector<std::string> DictationVocabulary::parse(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size();) {
    bool split = at == text.size();
    std::size_t length = 1;
    if (!split) {
      auto [c, size] = codePoint(text, at);
      length = size;
      split = c == U',' || c == U';' || isLineBreak(c);
    }
    if (split) {
      std::string piece = trimmed(text.substr(start, at - start));
      if (!piece.empty()) pieces.push_back(std::move(piece));
      start = at + length;
    }
    at += length;
  }
  return pieces;
}

void DictationVocabulary::remove(const std::vector<std::string>& spellings) {
  auto edit = spellings.empty() ? std::nullopt : openEdit();
  if (!edit) return;
  for (const std::string& spelling : spellings) {
    const std::string key = keyOf(spelling);
    const auto& entries = edit->document.entries;
    auto found = std::ranges::find_if(entries, [&](const auto& entry) { return keyOf(entry.spelling) == key; });
    if (found != entries.end()) {
      if (auto held = findRemoved(edit->removed, key); held != edit->removed.end()) edit->removed.erase(held);
      edit->removed.push_back(RemovedWord{*found, edit->now});
    }
    edit->document.remove(spelling, edit->now);
  }
  // The removed list follows the document only once the document is saved: never a word in both.
  if (!saveDocument(edit->document)) return;
  saveRemoved(edit->removed);
  environment_.log("VOCAB: removed " + std::to_string(spellings.size()) + " words to Removed: " + joined(spellings));
  edit.reset();
  changes_.tell();
}

std::vector<DictationVocabulary::RemovedWord> DictationVocabulary::removedWords() const {
  auto words = loadRemoved();
  std::ranges::stable_sort(words, [](const RemovedWord& a, const RemovedWord& b) { return a.removedAt > b.removedAt; });
  return words;
}

void DictationVocabulary::restore(const std::vector<std::string>& spellings) {
  auto edit = spellings.empty() ? std::nullopt : openEdit();
  if (!edit) return;
  std::vector<std::string> restored;
  for (const std::string& spelling : spellings) {
    auto found = findRemoved(edit->removed, keyOf(spelling));
    if (found == edit->removed.end()) continue;
    PersonalVocabulary::Entry entry = found->entry;
    entry.added.reset();
    restored.push_back(entry.spelling);
    addAfterTombstone(edit->document, std::move(entry), edit->now);
    edit->removed.erase(found);
  }
  if (restored.empty() || !saveDocument(edit->document)) return;
  saveRemoved(edit->removed);
  environment_.log("VOCAB: restored " + std::to_string(restored.size()) + " words: " + joined(restored));
  edit.reset();
  changes_.tell();
}

std::vector<std::string> DictationVocabulary::spellingsFor(const std::function<bool(std::string_view)>& wanted) const {
  std::vector<std::string> spellings;
  for (const auto& entry : loadDocument().entries) {
    const bool applies = !entry.languages || std::ranges::any_of(*entry.languages, wanted);
    if (applies) spellings.push_back(entry.spelling);
  }
  return spellings;
}

std::map<std::string, std::int64_t> DictationVocabulary::frequencies() const {
  std::map<std::string, std::int64_t> counts;
  for (const auto& entry : loadDocument().entries) counts[entry.spelling] = entry.dictatedTotal();
  return counts;
}

void DictationVocabulary::deletePermanently(const std::vector<std::string>& spellings) {
  auto edit = spellings.empty() ? std::nullopt : openEdit();
  if (!edit) return;
  std::vector<std::string> deleted;
  for (const std::string& spelling : spellings) {
    auto found = findRemoved(edit->removed, keyOf(spelling));
    if (found == edit->removed.end()) continue;
    deleted.push_back(found->entry.spelling);
    edit->removed.erase(found);
  }
  if (deleted.empty()) return;
  saveRemoved(edit->removed);
  for (const std::string& spelling : deleted) {
    std::error_code ignored;  // a folder that cannot go leaves only unreachable audio behind
    fs::remove_all(wordVoiceFolder(environment_.voiceRoot, spelling), ignored);
  }
  environment_.log("VOCAB: deleted permanently " + std::to_string(deleted.size()) + " words: " + joined(deleted));
  edit.reset();
  changes_.tell();
}

}  // namespace tamsel::engine::vocabulary
