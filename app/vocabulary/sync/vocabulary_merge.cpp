#include "app/vocabulary/sync/vocabulary_merge.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "engine/vocabulary/vocabulary_json.h"
#include "engine/vocabulary/word_key.h"
#include "platform/os/json.h"

namespace tamsel::app::vocabulary {
namespace {

using Entry = VocabularyMerge::Entry;
using Tombstone = VocabularyMerge::Tombstone;
using Record = VocabularyMerge::Record;

std::string keyOf(const Record& record) {
  return engine::vocabulary::wordKey(std::holds_alternative<Entry>(record) ? std::get<Entry>(record).spelling
                                                                           : std::get<Tombstone>(record).spelling);
}

// Which of two live entries supplies the fields that cannot be combined: true for `b`.
bool bWins(const Entry& a, const Entry& b) {
  const double weightA = a.weight.value_or(1.0), weightB = b.weight.value_or(1.0);
  if (weightA != weightB) return weightB > weightA;
  if (a.added != b.added) return b.added > a.added;  // an absent date is older than every date
  if (a.spelling != b.spelling) return b.spelling > a.spelling;  // std::string compares bytes as unsigned
  return VocabularyMerge::wholeFields(b) > VocabularyMerge::wholeFields(a);
}

std::string listText(const std::vector<std::string>& spellings, const std::function<std::string(std::string_view)>& word) {
  std::string text;
  const std::size_t shown = std::min<std::size_t>(spellings.size(), 24);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) text += ",";
    text += word ? word(spellings[i]) : spellings[i];
  }
  if (spellings.size() > 24) text += ",\u2026(" + std::to_string(spellings.size()) + ")";
  return text;
}

}  // namespace

std::string VocabularyMerge::Changes::description(const std::function<std::string(std::string_view)>& word) const {
  return "+" + std::to_string(added.size()) + "[" + listText(added, word) + "] -" + std::to_string(removed.size()) + "[" +
         listText(removed, word) + "] ~" + std::to_string(changed.size()) + "[" + listText(changed, word) +
         "] tombstones\u00b1" + std::to_string(tombstones);
}

VocabularyMerge::Records VocabularyMerge::records(const PersonalVocabulary& document) {
  Records map;
  auto put = [&](Record record) {
    const std::string key = keyOf(record);
    auto found = map.find(key);
    if (found == map.end()) {
      map.emplace(key, std::move(record));
    } else {
      found->second = resolve(found->second, record);
    }
  };
  if (document.removed) {
    for (const Tombstone& tombstone : *document.removed) put(tombstone);
  }
  for (const Entry& entry : document.entries) put(entry);
  return map;
}

VocabularyMerge::Record VocabularyMerge::resolve(const std::optional<Record>& held, const Record& incoming) {
  if (!held) return incoming;
  const Entry* heldEntry = std::get_if<Entry>(&*held);
  const Entry* incomingEntry = std::get_if<Entry>(&incoming);
  if (heldEntry && incomingEntry) return combine(*heldEntry, *incomingEntry);
  if (!heldEntry && !incomingEntry) {
    return std::get<Tombstone>(incoming).at > std::get<Tombstone>(*held).at ? incoming : *held;
  }
  const Entry& entry = heldEntry ? *heldEntry : *incomingEntry;
  const Tombstone& tombstone = heldEntry ? std::get<Tombstone>(incoming) : std::get<Tombstone>(*held);
  if (entry.added && *entry.added > tombstone.at) return entry;
  return tombstone;
}

VocabularyMerge::Entry VocabularyMerge::combine(const Entry& a, const Entry& b) {
  Entry result = bWins(a, b) ? b : a;
  if (a.languages && b.languages) {
    std::set<std::string> languages(a.languages->begin(), a.languages->end());
    languages.insert(b.languages->begin(), b.languages->end());
    result.languages = std::vector<std::string>(languages.begin(), languages.end());
  } else {
    result.languages.reset();
  }
  result.added = std::max(a.added, b.added);
  if (a.dictated || b.dictated) {
    std::map<std::string, std::int64_t> counts = a.dictated.value_or(std::map<std::string, std::int64_t>{});
    for (const auto& [device, count] : b.dictated.value_or(std::map<std::string, std::int64_t>{})) {
      auto [at, inserted] = counts.emplace(device, count);
      if (!inserted) at->second = std::max(at->second, count);
    }
    result.dictated = std::move(counts);
  } else {
    result.dictated.reset();
  }
  return result;
}

std::string VocabularyMerge::wholeFields(const Entry& entry) {
  Entry bare = entry;
  bare.added.reset();
  bare.languages.reset();
  bare.dictated.reset();
  return platform::plainJSON(engine::vocabulary::entryJSON(bare)).value_or(std::string());
}

PersonalVocabulary VocabularyMerge::vocabulary(const Records& records) {
  PersonalVocabulary document;
  for (const auto& [key, record] : records) {
    if (const Entry* entry = std::get_if<Entry>(&record)) {
      document.entries.push_back(*entry);
    } else {
      if (!document.removed) document.removed.emplace();
      document.removed->push_back(std::get<Tombstone>(record));
    }
  }
  return document;
}

PersonalVocabulary VocabularyMerge::canonical(const PersonalVocabulary& document) { return vocabulary(records(document)); }

VocabularyMerge::Changes VocabularyMerge::changes(const Records& before, const Records& after) {
  Changes changes;
  std::set<std::string> keys;
  for (const auto& [key, record] : before) keys.insert(key);
  for (const auto& [key, record] : after) keys.insert(key);
  for (const std::string& key : keys) {
    const auto b = before.find(key), a = after.find(key);
    const Record* was = b == before.end() ? nullptr : &b->second;
    const Record* is = a == after.end() ? nullptr : &a->second;
    if (was && is && *was == *is) continue;
    const Entry* wasLive = was ? std::get_if<Entry>(was) : nullptr;
    const Entry* isLive = is ? std::get_if<Entry>(is) : nullptr;
    if (!wasLive && !isLive) {
      changes.tombstones += 1;
    } else if (!wasLive) {
      changes.added.push_back(isLive->spelling);
    } else if (isLive) {
      changes.changed.push_back(isLive->spelling);
    } else {
      changes.removed.push_back(wasLive->spelling);
    }
  }
  return changes;
}

VocabularyMerge::Result VocabularyMerge::merge(const PersonalVocabulary& a, const PersonalVocabulary& b, Date now) {
  const Records recordsA = records(a), recordsB = records(b);
  Result result;
  Records merged = recordsA;
  for (const auto& [key, incoming] : recordsB) {
    auto held = merged.find(key);
    const Entry* entryA = held == merged.end() ? nullptr : std::get_if<Entry>(&recordsA.at(key));
    const Entry* entryB = std::get_if<Entry>(&incoming);
    if (entryA && entryB && !(*entryA == *entryB)) result.conflicts.push_back(entryB->spelling);
    if (held == merged.end()) {
      merged.emplace(key, incoming);
    } else {
      held->second = resolve(held->second, incoming);
    }
  }
  std::erase_if(merged, [&](const auto& item) {
    const Tombstone* tombstone = std::get_if<Tombstone>(&item.second);
    if (!tombstone || std::chrono::duration<double>(now - tombstone->at).count() <= tombstoneLife) return false;
    result.expired += 1;
    return true;
  });
  result.merged = vocabulary(merged);
  result.inA = changes(recordsA, merged);
  result.inB = changes(recordsB, merged);
  std::ranges::sort(result.conflicts, [](const std::string& x, const std::string& y) {
    return engine::vocabulary::composed(x) < engine::vocabulary::composed(y);
  });
  result.records = std::move(merged);
  return result;
}

}  // namespace tamsel::app::vocabulary
