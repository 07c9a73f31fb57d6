#include "swipe/testing/word_list_pack.h"

#include <fstream>

#include "swipe/synth.h"

namespace tamsel::swipe::testing {

std::expected<std::vector<std::uint8_t>, SwipePack::BuildError> packFromWordList(const std::filesystem::path& wordList,
                                                                                 const std::filesystem::path& folder) {
  const auto unigrams = folder / "unigrams.tsv";
  {
    std::ifstream in(wordList);
    std::ofstream out(unigrams);
    std::string word;
    while (std::getline(in, word)) {
      if (word.empty() || word.find('\'') != std::string::npos) continue;
      out << word << "\t1\n";
    }
  }
  return SwipePack::build({{"en", unigrams, std::nullopt}}, 1 << 30, 0);
}

std::vector<std::string> wordsOf(const std::filesystem::path& list) {
  std::ifstream in(list);
  std::vector<std::string> words;
  std::string word;
  while (std::getline(in, word)) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

std::optional<std::vector<Vec2>> syntheticTrace(const std::string& word, const KeyboardGeometry& geometry,
                                                std::uint64_t seed) {
  SplitMix64 random(seed);
  const SynthStyle style = SynthStyle::random(random);
  auto points = Synth::trace(word, geometry, style, random);
  if (!points) return std::nullopt;
  std::vector<Vec2> trace;
  trace.reserve(points->size());
  for (const TracePoint& point : *points) trace.push_back({point.x, point.y});
  return trace;
}

}  // namespace tamsel::swipe::testing
