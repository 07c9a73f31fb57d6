// LibrarySearch's instant ranking, as the search overlay runs it on every key typed: a 20,000-title
// index (loaded once from the media server stand-in over generated titles) ranked for a prefix, a
// several-word query, a fuzzy query that every title reaches the edit-distance stage for, and a
// query that finds nothing. The time per iteration is the time per keystroke. bench_main prints
// the compute setup first.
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

}  // namespace
