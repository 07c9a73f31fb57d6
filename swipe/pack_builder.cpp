// SwipePack::build: a pack from tab-separated word-count and pair-count lists.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <system_error>

#include "swipe/key_sequence.h"
#include "swipe/pack_writer.h"
#include "swipe/swipe_pack.h"
#include "swipe/tsv.h"

namespace tamsel::swipe {

namespace {

// The whole text as a 64-bit float, as a strict text-to-number conversion reads it ("+1", "1e3",
// "inf"); blanks around it fail.
std::optional<double> parseCount(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parsePairCount(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct WordInfo {
  float best = -std::numeric_limits<float>::infinity();
  std::uint8_t bits = 0;
  std::array<float, 3> languagePriors{kAbsentLanguagePrior, kAbsentLanguagePrior, kAbsentLanguagePrior};
};

constexpr std::uint64_t kU32Limit = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::string SwipePack::BuildError::description() const {
  if (file) return file->description();
  return "build word pack: " + overflow + " does not fit in 32 bits";
}

std::expected<std::vector<std::uint8_t>, SwipePack::BuildError> SwipePack::build(
    const std::vector<LanguageList>& languages, int words, int pairs) {
  // Keyed by the lower-cased spelling: std::map orders std::string by unsigned bytes, the pack's order.
  std::map<std::string, WordInfo> infos;
  std::uint32_t languageUnion = 0;
  for (const LanguageList& list : languages) {
    const std::uint32_t bit = languageBit(list.code);
    std::vector<std::pair<std::string, double>> taken;
    auto read = TSV::forEachLine(list.unigrams, [&](const std::vector<std::string>& fields) {
      if (static_cast<long long>(taken.size()) >= words || fields.size() < 2) return;
      if (auto count = parseCount(fields[1])) taken.emplace_back(lowercased(fields[0]), *count);
    });
    if (!read) return std::unexpected(BuildError{read.error(), {}});
    double total = 0;
    for (const auto& entry : taken) total += entry.second;
    for (const auto& [word, count] : taken) {
      if (!keySequence(word)) continue;
      const auto lp = static_cast<float>(std::log(count / total));
      WordInfo& info = infos[word];
      if (lp > info.best) info.best = lp;
      info.bits = static_cast<std::uint8_t>(info.bits | bit);
      if (bit == 1 || bit == 2 || bit == 4) {
        const int slot = std::countr_zero(bit);
        info.languagePriors[slot] = std::max(lp, info.languagePriors[slot]);
      }
    }
    languageUnion |= bit;
  }
  // A word whose best prior stayed −∞ (counts of 0 only) does not enter the pack, nor do its languages.
  std::erase_if(infos,
                [](const auto& entry) { return !(entry.second.best > -std::numeric_limits<float>::infinity()); });
  if (infos.size() > kU32Limit) return std::unexpected(BuildError{{}, "the word count"});

  std::map<std::string_view, std::uint32_t> ids;
  std::uint32_t next = 0;
  for (const auto& entry : infos) ids.emplace(entry.first, next++);

  std::map<std::uint64_t, std::uint64_t> pairCounts;  // summed in 64 bits, refused past 32
  for (const LanguageList& list : languages) {
    if (!list.bigrams) continue;
    long long counter = 0;
    auto read = TSV::forEachLine(*list.bigrams, [&](const std::vector<std::string>& fields) {
      if (counter >= pairs || fields.size() != 3) return;
      const auto first = ids.find(fields[0]);
      const auto second = ids.find(fields[1]);
      if (first == ids.end() || second == ids.end()) return;
      const auto count = parsePairCount(fields[2]);
      if (!count) return;
      pairCounts[(std::uint64_t{first->second} << 32) | second->second] += *count;
      ++counter;
    });
    if (!read) return std::unexpected(BuildError{read.error(), {}});
  }

  const auto n = static_cast<std::uint32_t>(infos.size());
  std::vector<std::uint32_t> wordOffset{0}, keyOffset{0};
  std::vector<std::uint8_t> blob, keyBytes, wordLangs;
  std::vector<float> priors, wordLangPriors;
  std::vector<std::vector<std::uint32_t>> buckets(kBucketCount);
  std::uint32_t id = 0;
  for (const auto& [spelling, info] : infos) {
    blob.insert(blob.end(), spelling.begin(), spelling.end());
    if (blob.size() > kU32Limit) return std::unexpected(BuildError{{}, "the spelling blob"});
    wordOffset.push_back(static_cast<std::uint32_t>(blob.size()));
    const KeySequence keys = *keySequence(spelling);
    keyBytes.insert(keyBytes.end(), keys.begin(), keys.end());
    if (keyBytes.size() > kU32Limit) return std::unexpected(BuildError{{}, "the key bytes"});
    keyOffset.push_back(static_cast<std::uint32_t>(keyBytes.size()));
    priors.push_back(info.best);
    buckets[keys.front() * 26 + keys.back()].push_back(id);
    wordLangs.push_back(info.bits);
    wordLangPriors.insert(wordLangPriors.end(), info.languagePriors.begin(), info.languagePriors.end());
    ++id;
  }
  std::vector<std::uint32_t> endsOffset{0}, ends;
  for (const auto& bucket : buckets) {
    ends.insert(ends.end(), bucket.begin(), bucket.end());
    endsOffset.push_back(static_cast<std::uint32_t>(ends.size()));
  }
  std::vector<std::uint32_t> followingCounts(n, 0);
  std::vector<std::uint64_t> pairKeys;
  std::vector<std::uint32_t> counts;
  for (const auto& [key, count] : pairCounts) {
    if (count > kU32Limit) return std::unexpected(BuildError{{}, "a summed pair count"});
    const std::uint64_t following = std::uint64_t{followingCounts[key >> 32]} + count;
    if (following > kU32Limit) return std::unexpected(BuildError{{}, "a following count"});
    followingCounts[key >> 32] = static_cast<std::uint32_t>(following);
    pairKeys.push_back(key);
    counts.push_back(static_cast<std::uint32_t>(count));
  }
  if (pairKeys.size() > kU32Limit) return std::unexpected(BuildError{{}, "the pair count"});

  PackWriter writer;
  const std::array<std::uint32_t, 8> header{0x4B505753,
                                            3,
                                            n,
                                            static_cast<std::uint32_t>(pairKeys.size()),
                                            static_cast<std::uint32_t>(blob.size()),
                                            static_cast<std::uint32_t>(keyBytes.size()),
                                            languageUnion,
                                            0};
  writer.append(std::span<const std::uint32_t>(header));
  writer.align();
  const auto section = [&writer](const auto& values) {
    writer.append(std::span(values));
    writer.align();
  };
  section(wordOffset);
  section(blob);
  section(priors);
  section(keyOffset);
  section(keyBytes);
  section(endsOffset);
  section(ends);
  section(followingCounts);
  writer.append(std::span<const std::uint64_t>(pairKeys));  // 8-byte elements: already aligned
  section(counts);
  section(wordLangs);
  writer.array(std::span<const float>(wordLangPriors));
  return std::move(writer.bytes);
}

}  // namespace tamsel::swipe
