// LibrarySearch's instant ranking, as the search overlay runs it on every key typed: a 20,000-title
// index (loaded once from the media server stand-in over generated titles) ranked for a prefix, a
// several-word query, a fuzzy query that every title reaches the edit-distance stage for, and a
// query that finds nothing, and 4 KB pasted into the field (words, and one long word), with the
// edit distance of two 4 KB texts alone. The time per iteration is the time per keystroke.
// bench_main prints the compute setup first.
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/http/http_client.h"
#include "platform/testing/temp_folder.h"
#include "player/client/jellyfin_cache_events.h"
#include "player/library/library_search.h"
#include "player/testing/media_server_stand_in.h"

using namespace tamsel;
using player::testing::MediaServerStandIn;

namespace {

constexpr int kTitles = 20000;

// Titles of two to four words from a list with accents, apostrophes and punctuation.
nlohmann::json library() {
  nlohmann::json fixture = nlohmann::json::parse(std::ifstream(MediaServerStandIn::defaultLibrary()));
  const char* words[] = {"Night", "Train", "Crème", "Brûlée", "Harbour", "Lighthouse", "Don’t", "Stop", "Shadow",
                         "River", "Étoile", "North", "Light", "Garden", "Winter's", "Tale", "Return", "Atlas",
                         "Ocean", "Silent", "Écho", "Station", "Road", "Dark", "Kingdom", "Mirror", "Storm", "Ash"};
  std::mt19937 random(110);
  std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
  std::uniform_int_distribution<int> length(2, 4), year(1950, 2024);
  for (int n = 0; n < kTitles; ++n) {
    std::string name = (n % 7 == 0 ? "The " : "");
    for (int w = length(random); w > 0; --w) name += std::string(words[word(random)]) + (w > 1 ? " " : "");
    if (n % 11 == 0) name += ": Part " + std::to_string(n % 5 + 1);
    fixture["items"].push_back({{"Id", "title" + std::to_string(n)}, {"ParentId", "viewfilms"}, {"Name", name},
                                {"SortName", name}, {"OriginalTitle", n % 3 == 0 ? name + " (original)" : name},
                                {"Type", n % 4 == 0 ? "Series" : "Movie"}, {"IsFolder", false},
                                {"ProductionYear", year(random)}, {"DateCreated", "2024-03-02T10:00:00.0000000Z"}});
  }
  return fixture;
}

struct Fixture {
  platform::testing::TempFolder folder{"library-search-bench"};
  std::unique_ptr<MediaServerStandIn> server;
  platform::MainQueue queue;
  platform::HttpClient http{platform::Clock::monotonic()};
  player::JellyfinCacheEvents events{queue};
  player::JellyfinCache cache{{.enabled = false}, platform::Clock::monotonic(), events};
  std::unique_ptr<player::LibrarySearch> search;

  Fixture() {
    std::ofstream(folder.path() / "library.json") << library().dump();
    server = std::make_unique<MediaServerStandIn>(
        MediaServerStandIn::Options{.folder = folder.path(), .library = folder.path() / "library.json"});
    server->addToken("bench-token", player::testing::fixture::userId);
    const player::JellyfinClient client(server->baseUrl(), player::JellyfinIdentity{"Tamsel", "Bench", "bench-0001", "9.9"},
                                        player::JellyfinURLSession{&http, {}, {}});
    search = std::make_unique<player::LibrarySearch>(
        client.resume(std::string(player::testing::fixture::userId), "bench-token"), &cache);
    const auto titles = platform::async::detached(search->index()).wait();
    if (!titles) std::fprintf(stderr, "index: %s\n", titles.error().description().c_str());
    std::printf("index of %zu titles\n", titles ? titles->size() : std::size_t{0});
  }
};

Fixture& fixture() {
  static Fixture* made = new Fixture();  // the stand-in runs until the process ends
  return *made;
}

void BM_Instant(benchmark::State& state, const char* term) {
  auto& search = *fixture().search;
  std::size_t found = 0;
  for (auto _ : state) {
    const auto results = search.instant(term);
    found = results.size();
    benchmark::DoNotOptimize(results.data());
  }
  state.SetLabel(std::to_string(found) + " shown");
}
BENCHMARK_CAPTURE(BM_Instant, prefix, "harb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Instant, two_words, "creme brul")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Instant, fuzzy, "lighthuse")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Instant, nothing, "qqqqqq zzzz")->Unit(benchmark::kMillisecond);

// 4 KB of text: title words with two letters swapped in each, or one word without a space.
std::string pasted(bool words) {
  const std::string piece = words ? "lihgthouse harbuor nihgt trian " : "lihgthouseharbuornihgttrian";
  std::string text;
  while (text.size() < 4096) text += piece;
  text.resize(4096);
  return text;
}
// 4 KB of words of three to nine letters, none repeated: a pasted paragraph.
std::string paragraph() {
  std::mt19937 random(4096);
  std::uniform_int_distribution<int> letter('a', 'z'), length(3, 9);
  std::string text;
  while (text.size() < 4096) {
    for (int n = length(random); n > 0; --n) text += static_cast<char>(letter(random));
    text += ' ';
  }
  text.resize(4096);
  return text;
}
void BM_InstantPasted(benchmark::State& state, int kind) {
  const std::string term = kind == 2 ? paragraph() : pasted(kind == 1);
  BM_Instant(state, term.c_str());
}
BENCHMARK_CAPTURE(BM_InstantPasted, words_4k, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstantPasted, one_word_4k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstantPasted, paragraph_4k, 2)->Unit(benchmark::kMillisecond);

void BM_Distance4k(benchmark::State& state) {
  const std::string a = pasted(false), b = pasted(true);
  for (auto _ : state) benchmark::DoNotOptimize(player::LibrarySearch::distance(a, b));
}
BENCHMARK(BM_Distance4k)->Unit(benchmark::kMillisecond);

}  // namespace
