// The library search's folding and scores over server text: titles, names and creation dates come
// from the media server as it sends them, and the typed query from the user. The input is a query,
// a line feed, then a candidate text. Contract: any bytes fold and score without a fault; folding
// is idempotent, a score lies in 0...1 and a text scores 1 against itself; distances are symmetric
// and bounded by the longer length (for pairs of up to 4 KB); the bonus of any creation date lies in 0...0.14.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/library/library_search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tamsel::player::LibrarySearch;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view rawQuery = input.substr(0, split);
  const std::string_view rawText = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  const std::string query = LibrarySearch::normalize(rawQuery);
  const std::string text = LibrarySearch::normalize(rawText);
  TAMSEL_CHECK(LibrarySearch::normalize(query) == query, "folding a folded query changes it");
  TAMSEL_CHECK(LibrarySearch::normalize(text) == text, "folding a folded text changes it");
  const double score = LibrarySearch::score(query, text);
  TAMSEL_CHECK(score >= 0 && score <= 1, "a pair score outside 0...1");
  TAMSEL_CHECK(LibrarySearch::score(text, text) == 1, "a text does not score 1 against itself");
  const double best = LibrarySearch::score(query, {std::string(rawText), std::nullopt, std::string(rawQuery)});
  // An empty candidate is skipped, however the empty query would score against it.
  TAMSEL_CHECK(text.empty() || best >= score, "the best candidate scores under one of them");

  // The whole distance of two texts that differ throughout takes its whole table: only short pairs.
  if (size <= 4096) {
    const int distance = LibrarySearch::distance(rawQuery, rawText);
    TAMSEL_CHECK(distance == LibrarySearch::distance(rawText, rawQuery), "an asymmetric distance");
    TAMSEL_CHECK(distance >= 0 && static_cast<std::size_t>(distance) <= std::max(rawQuery.size(), rawText.size()),
                 "a distance beyond the longer text");
  }

  static LibrarySearch search(tamsel::player::JellyfinClient("http://media.test", {"Tamsel", "Fuzz", "f", "1"}, {}).resume("u", "t"));
  tamsel::player::JellyfinItem item{.id = "x", .dateCreated = std::string(rawText), .type = std::string(rawQuery)};
  const double bonus = search.boost(item);
  TAMSEL_CHECK(bonus >= 0 && bonus <= 0.14 + 1e-12, "a bonus outside 0...0.14");
  return 0;
}
