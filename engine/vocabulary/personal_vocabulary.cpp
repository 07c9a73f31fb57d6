#include "engine/vocabulary/personal_vocabulary.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "engine/vocabulary/vocabulary_json.h"
#include "engine/vocabulary/word_counter.h"
#include "engine/vocabulary/word_key.h"
#include "platform/base/private_files.h"
#include "platform/base/file.h"
#include "platform/os/json.h"

namespace tamsel::engine::vocabulary {
namespace {

constexpr std::array<std::string_view, 5> kSourceNames = {"dictationCorrection", "glossary", "dictationHistory",
                                                         "typing", "manual"};

std::expected<std::string, VocabularyError> written(const std::expected<std::string, platform::JSONWriteError>& text) {
  if (!text) return std::unexpected(VocabularyError{"encode vocabulary: " + text.error().message});
  return *text;
}

}  // namespace

std::optional<PersonalVocabulary::Source> PersonalVocabulary::sourceFromRaw(std::string_view raw) {
  for (std::size_t i = 0; i < kSourceNames.size(); ++i) {
    if (kSourceNames[i] == raw) return static_cast<Source>(i);
  }
  return std::nullopt;
}

std::string_view PersonalVocabulary::rawValue(Source source) { return kSourceNames[static_cast<std::size_t>(source)]; }

std::int64_t PersonalVocabulary::Entry::dictatedTotal() const {
  std::int64_t total = 0;
  if (dictated) {
    for (const auto& [device, count] : *dictated) total += count;
  }
  return total;
}

bool PersonalVocabulary::Entry::operator==(const Entry& other) const {
  return canonicallyEqual(spelling, other.spelling) && source == other.source && weight == other.weight &&
         swipe == other.swipe && languages == other.languages && note == other.note && added == other.added &&
         dictated == other.dictated;
}

bool PersonalVocabulary::Tombstone::operator==(const Tombstone& other) const {
  return canonicallyEqual(spelling, other.spelling) && at == other.at;
}

PersonalVocabulary::PersonalVocabulary(std::vector<Entry> entries, std::optional<std::vector<Tombstone>> removed)
    : entries(std::move(entries)), removed(std::move(removed)) {}

std::expected<PersonalVocabulary, VocabularyError> PersonalVocabulary::load(const std::filesystem::path& path) {
  auto text = platform::readPrivateFileText(path, platform::file_limits::document);
  if (!text) return std::unexpected(VocabularyError{text.error().description()});
  return decode(*text);
}

std::expected<PersonalVocabulary, VocabularyError> PersonalVocabulary::decode(std::string_view data) {
  auto value = platform::parseJSON(data);
  if (!value) return std::unexpected(VocabularyError{"decode vocabulary: " + value.error().description()});
  return documentFromJSON(*value);
}

std::expected<std::string, VocabularyError> PersonalVocabulary::encoded() const {
  return written(platform::prettyJSON(documentJSON(*this)));
}

std::expected<std::string, VocabularyError> PersonalVocabulary::compact() const {
  return written(platform::plainJSON(documentJSON(*this)));
}

std::expected<void, VocabularyError> PersonalVocabulary::save(const std::filesystem::path& path) const {
  auto bytes = encoded();
  if (!bytes) return std::unexpected(bytes.error());
  if (auto done = platform::writePrivateFile(path, *bytes); !done) {
    return std::unexpected(VocabularyError{done.error().description()});
  }
  return {};
}

bool PersonalVocabulary::contains(std::string_view word) const {
  const std::string key = wordKey(word);
  return std::ranges::any_of(entries, [&](const Entry& entry) { return wordKey(entry.spelling) == key; });
}

void PersonalVocabulary::add(Entry entry, Date now) {
  const std::string key = wordKey(entry.spelling);
  std::erase_if(entries, [&](const Entry& held) { return wordKey(held.spelling) == key; });
  if (!entry.added) entry.added = now;
  entries.push_back(std::move(entry));
  if (removed) {
    std::erase_if(*removed, [&](const Tombstone& tombstone) { return wordKey(tombstone.spelling) == key; });
    if (removed->empty()) removed.reset();
  }
}

bool PersonalVocabulary::remove(std::string_view spelling, Date now) {
  const std::string key = wordKey(spelling);
  const std::size_t before = entries.size();
  std::erase_if(entries, [&](const Entry& held) { return wordKey(held.spelling) == key; });
  std::vector<Tombstone> tombstones = removed.value_or(std::vector<Tombstone>{});
  std::erase_if(tombstones, [&](const Tombstone& tombstone) { return wordKey(tombstone.spelling) == key; });
  tombstones.push_back(Tombstone{std::string(spelling), now});
  removed = std::move(tombstones);
  return entries.size() != before;
}

std::vector<std::pair<std::string, std::int64_t>> PersonalVocabulary::countDictation(std::string_view text,
                                                                                      std::string_view device) {
  std::vector<std::pair<std::string, std::int64_t>> counted;
  const WordCounter counter(text);
  for (Entry& entry : entries) {
    const std::int64_t count = counter.count(entry.spelling);
    if (count <= 0) continue;
    if (!entry.dictated) entry.dictated.emplace();
    (*entry.dictated)[std::string(device)] += count;
    counted.emplace_back(entry.spelling, count);
  }
  return counted;
}

PersonalVocabulary PersonalVocabulary::forLanguage(std::string_view code) const {
  PersonalVocabulary subset;
  for (const Entry& entry : entries) {
    if (!entry.languages || std::ranges::find(*entry.languages, code) != entry.languages->end()) {
      subset.entries.push_back(entry);
    }
  }
  return subset;
}

}  // namespace tamsel::engine::vocabulary
