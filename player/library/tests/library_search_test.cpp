// LibrarySearch: folding, scores and distances by table; the index, the instant ranking and the full
// search against the media server stand-in over the fixture library plus titles made here.
#include "player/library/library_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/task.h"
#include "platform/http/http_client.h"
#include "platform/testing/temp_folder.h"
#include "player/client/jellyfin_cache_events.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player::testing {
namespace {

using namespace std::chrono_literals;
namespace async = platform::async;
using Kind = SearchResult::Kind;

TEST(LibrarySearchText, Normalize) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Crème Brûlée", "creme brulee"},
      {"CREME BRULEE", "creme brulee"},
      {"creme  brulee!", "creme brulee"},
      {"Don\u2019t Stop", "dont stop"},
      {"don't stop", "dont stop"},
      {"\uff21\uff4d\uff45\uff4c\uff49\uff45 2", "amelie 2"},  // full-width letters
      {"  ...!?  ", ""},
      {"Ελληνικά: Άλφα", "ελληνικα αλφα"},
      {"東京 物語", "東京 物語"},
      {"Wall\u00b7E (2008)", "wall e 2008"},
      {"bad \xff bytes", "bad bytes"},
      {"\u0130stanbul", "istanbul"},  // case folding adds a dot above, which goes too
      {"\U0001F137ot \U0001F140", "hot q"},  // squared capitals decompose to capitals, then fold
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(LibrarySearch::normalize(text), folded) << text;
}

TEST(LibrarySearchText, PairScoresByTier) {
  struct Case {
    std::string query, text;
    double score;
  };
  const std::vector<Case> cases = {
      {"night train", "night train", 1.0},
      {"night", "night train", 0.92},
      {"train night", "night train", 0.85},
      {"tr ni", "night train", 0.85},
      {"ht tr", "night train", 0.75},
      {"zz", "night train", 0},
      {"nihgt tarin", "night train", 0.45 + 0.3 * 0.8},
      {"lighthuse", "the lighthouse", 0.45 + 0.3 * 0.9},
      {"drak", "dark road", 0},  // one transposition in four letters: 0.75, under the bar
      {"xyzzy", "night train", 0},
      {"nigth tr", "night train", 0.45 + 0.3 * (0.8 + 1) / 2},
      {"nite ni", "night train", 0},  // 0.5 and 1: under the bar
  };
  for (const auto& c : cases) EXPECT_NEAR(LibrarySearch::score(c.query, c.text), c.score, 1e-9) << c.query << " / " << c.text;
  EXPECT_NEAR(LibrarySearch::score("lighthuse", "the lighthouse"), 0.72, 1e-9);
  EXPECT_NEAR(LibrarySearch::score("nihgt tarin", "night train"), 0.69, 1e-9);

  // Candidates: absent and empty ones are skipped, raw ones are folded, the best counts.
  EXPECT_NEAR(LibrarySearch::score("harbour", {std::nullopt, std::string("!!"), std::string("The Harbour"),
                                               std::string("HARBOUR")}),
              1.0, 1e-9);
  EXPECT_EQ(LibrarySearch::score("harbour", {std::nullopt, std::string("  ")}), 0);
}

TEST(LibrarySearchText, EditDistanceOverCharacters) {
  EXPECT_EQ(LibrarySearch::distance("", "abc"), 3);
  EXPECT_EQ(LibrarySearch::distance("abc", ""), 3);
  EXPECT_EQ(LibrarySearch::distance("abcd", "abdc"), 1);  // adjacent transposition
  EXPECT_EQ(LibrarySearch::distance("ca", "abc"), 3);  // restricted: no edit inside a transposition
  EXPECT_EQ(LibrarySearch::distance("kitten", "sitting"), 3);
  EXPECT_EQ(LibrarySearch::distance("e\u0301t\u00e9", "\u00e9te\u0301"), 0);  // canonically equal characters
  EXPECT_EQ(LibrarySearch::distance("\U0001F1EB\U0001F1F7x", "x"), 1);  // a flag is one character
}

// The whole optimal-string-alignment table, as the recurrence is written: what the banded
// computation must agree with.
int fullTableDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

TEST(LibrarySearchText, BandedDistanceAgreesWithTheWholeTable) {
  std::mt19937 random(171);
  for (int round = 0; round < 3000; ++round) {
    // Few letters make many matches and transpositions; lengths up to 40 and far apart.
    const int letters = 2 + round % 5;
    std::uniform_int_distribution<int> letter(0, letters - 1), length(0, round % 3 == 0 ? 40 : 12);
    auto text = [&] {
      std::string t(static_cast<std::size_t>(length(random)), 'a');
      for (char& c : t) c = static_cast<char>('a' + letter(random));
      return t;
    };
    std::string a = text(), b = text();
    if (round % 4 == 1 && !a.empty()) b = a, b[static_cast<std::size_t>(round) % b.size()] = 'z';
    ASSERT_EQ(LibrarySearch::distance(a, b), fullTableDistance(a, b)) << a << " / " << b;
  }
}

// A pasted query: 4 KB of one typo repeated scores as the typo does alone; 4 KB without a space
// scores nothing against a short title; both with the bounds, not a 4,096-row table per word.
TEST(LibrarySearchText, LongQueriesScoreByTheSameRules) {
  std::string repeated;
  while (repeated.size() < 4096) repeated += "lihgthouse ";
  EXPECT_NEAR(LibrarySearch::score(LibrarySearch::normalize(repeated), "the lighthouse"),
              LibrarySearch::score("lihgthouse", "the lighthouse"), 1e-9);
  std::string mixed;
  while (mixed.size() < 4096) mixed += "nihgt tarin ";
  EXPECT_NEAR(LibrarySearch::score(LibrarySearch::normalize(mixed), "night train"), 0.69, 1e-9);
  EXPECT_EQ(LibrarySearch::score(std::string(4096, 'l'), "the lighthouse"), 0);
}

// The fixture library with titles of our own: 45 "Lantern" films (listed backwards: the server sorts),
// a film of Mira Castell's that also matches her name, and an episode of no series.
nlohmann::json library() {
  nlohmann::json fixture = nlohmann::json::parse(std::ifstream(MediaServerStandIn::defaultLibrary()));
  for (int n = 45; n >= 1; --n) {
    const std::string number = (n < 10 ? "0" : "") + std::to_string(n);
    fixture["items"].push_back({{"Id", "lantern" + number}, {"ParentId", "viewfilms"}, {"Name", "Lantern " + number},
                                {"SortName", "Lantern " + number}, {"Type", "Movie"}, {"IsFolder", false}});
  }
  fixture["items"].push_back({{"Id", "filmmirage"}, {"ParentId", "viewfilms"}, {"Name", "Admiral Mirage"},
                              {"SortName", "Admiral Mirage"}, {"Type", "Movie"}, {"IsFolder", false},
                              {"ProductionYear", 1999}, {"People", {{{"Id", "personmira"}, {"Name", "Mira Castell"}}}}});
  fixture["items"].push_back({{"Id", "loneepisode"}, {"ParentId", "viewshows"}, {"Name", "Lone Voyage"},
                              {"Type", "Episode"}, {"IsFolder", false}});
  return fixture;
}

class LibrarySearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("library-search");
    std::ofstream(folder_->path() / "library.json") << library().dump();
    server_ = new MediaServerStandIn({.folder = folder_->path(), .library = folder_->path() / "library.json"});
    server_->addToken(token_, fixture::userId);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }
  void SetUp() override {
    server_->clearFaults();
    server_->clearRequests();
  }

  std::unique_ptr<LibrarySearch> makeSearch() {
    const JellyfinClient client(server_->baseUrl(), JellyfinIdentity{"Tamsel", "Test Desk", "device-0001", "9.9"},
                                JellyfinURLSession{&http, {}, {}});
    return std::make_unique<LibrarySearch>(client.resume(std::string(fixture::userId), token_), &cache,
                                           [this] { return start + std::chrono::seconds(offset.load()); });
  }
  static JellyfinResult<std::vector<JellyfinItem>> index(LibrarySearch& search) {
    return async::detached(search.index()).wait();
  }
  static JellyfinResult<std::vector<SearchResult>> run(LibrarySearch& search, std::string term) {
    return async::detached(search.search(std::move(term))).wait();
  }
  // The requests of `path` (below the base path); for /Items those of the given item types.
  std::vector<RecordedRequest> sent(std::string_view path, std::optional<std::string_view> types = {}) const {
    std::vector<RecordedRequest> found;
    for (auto& request : server_->requests())
      if (request.path == path && (!types || request.queryValue("includeItemTypes") == *types)) found.push_back(request);
    return found;
  }
  static std::vector<std::string> ids(const std::vector<SearchResult>& results) {
    std::vector<std::string> out;
    for (const auto& result : results) out.push_back(result.id);
    return out;
  }

  inline static platform::testing::TempFolder* folder_ = nullptr;
  inline static MediaServerStandIn* server_ = nullptr;
  inline static const std::string token_ = "searchtoken00001";

  platform::MainQueue queue;
  platform::HttpClient http{platform::Clock::monotonic()};
  JellyfinCacheEvents events{queue};
  JellyfinCache cache{{.enabled = false}, platform::Clock::monotonic(), events};
  // Wall time: the first of April 2024 plus what the test moves it on by.
  const std::chrono::system_clock::time_point start = std::chrono::sys_days(std::chrono::year(2024) / 4 / 1);
  std::atomic<std::int64_t> offset = 0;
};

TEST_F(LibrarySearchTest, IndexIsSharedReusedWithinTenMinutesAndKeptOnFailure) {
  auto search = makeSearch();
  EXPECT_TRUE(search->instant("harbour").empty());  // nothing loaded: no results and no request
  EXPECT_TRUE(sent("/Items").empty());

  // Two callers during one slow load: one request.
  server_->setFault(Fault::delay("/Items", 0.3).once());
  auto first = async::detached(search->index());
  auto second = async::detached(search->index());
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(second.wait());
  const auto requests = sent("/Items");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].queryValue("includeItemTypes"), "Movie,Series");
  EXPECT_EQ(requests[0].queryValue("recursive"), "true");
  EXPECT_EQ(requests[0].queryValue("sortBy"), "SortName");
  EXPECT_EQ(requests[0].queryValue("fields"), "OriginalTitle,SortName,DateCreated,ProductionYear");
  EXPECT_EQ(requests[0].queryValue("startIndex"), "0");
  EXPECT_EQ(requests[0].queryValue("limit"), "20000");
  EXPECT_FALSE(requests[0].queryValue("searchTerm"));
  EXPECT_FALSE(requests[0].queryValue("personIds"));
  EXPECT_FALSE(search->isLoading());
  EXPECT_EQ(search->titles().size(), 45u + 3u + 1u);  // films and series only
  EXPECT_EQ(search->titles().front().id, "filmmirage");  // by sort name

  // 599 s on: answered from memory, and the window starts again.
  offset = 599;
  ASSERT_TRUE(index(*search));
  EXPECT_EQ(sent("/Items").size(), 1u);
  EXPECT_EQ(search->loaded(), start + 599s);
  offset = 1198;
  ASSERT_TRUE(index(*search));
  EXPECT_EQ(sent("/Items").size(), 1u);
  // 600 s after the last success: loaded again. A failing load keeps the older index.
  offset = 1798;
  server_->setFault(Fault::statusAnswer("/Items", 503).once());
  EXPECT_FALSE(index(*search));
  EXPECT_EQ(sent("/Items").size(), 2u);
  EXPECT_FALSE(search->isLoading());
  EXPECT_EQ(search->loaded(), start + 1198s);
  EXPECT_EQ(ids(search->instant("harbour")), std::vector<std::string>{"filmharbour"});
  ASSERT_TRUE(index(*search));  // the next call tries again
  EXPECT_EQ(sent("/Items").size(), 3u);
}

TEST_F(LibrarySearchTest, InstantRanksFoldedTitlesWithTheirBonus) {
  auto search = makeSearch();
  ASSERT_TRUE(index(*search));
  server_->clearRequests();

  // 45 equal matches: 40 of them, in sort-name order.
  const auto lanterns = search->instant("LANTERN");
  ASSERT_EQ(lanterns.size(), LibrarySearch::shown);
  for (std::size_t i = 0; i < lanterns.size(); ++i) {
    EXPECT_EQ(lanterns[i].item.name, "Lantern " + std::string(i < 9 ? "0" : "") + std::to_string(i + 1));
    EXPECT_NEAR(lanterns[i].score, 0.92 + 0.02, 1e-9);
    EXPECT_EQ(lanterns[i].label, "Film");
  }

  // The original title counts; the film was added within 60 days and is half watched.
  const auto port = search->instant("le port");
  ASSERT_EQ(port.size(), 1u);
  EXPECT_EQ(port[0].kind, Kind::film);
  EXPECT_EQ(port[0].label, "Film \u00b7 2019");
  EXPECT_NEAR(port[0].score, 1.0 + search->boost(port[0].item), 1e-9);

  const auto atlas = search->instant("atlsa");  // fuzzy: a transposition in five letters
  ASSERT_EQ(atlas.size(), 1u);
  EXPECT_EQ(atlas[0].kind, Kind::series);
  EXPECT_EQ(atlas[0].label, "Series \u00b7 2022");
  EXPECT_TRUE(search->instant("?!").empty());
  EXPECT_TRUE(search->instant("qqqq").empty());
  EXPECT_TRUE(sent("/Items").empty());  // instant never asks the server
}

TEST_F(LibrarySearchTest, BoostTable) {
  auto search = makeSearch();
  const auto item = [](std::optional<std::string> type, std::optional<std::string> created,
                       std::optional<double> percentage = {}, std::optional<bool> played = {}) {
    JellyfinItem made{.id = "x", .dateCreated = std::move(created), .type = std::move(type)};
    if (percentage || played) made.userData = JellyfinUserData{.played = played, .playedPercentage = percentage};
    return made;
  };
  struct Case {
    JellyfinItem item;
    double boost;
  };
  const std::vector<Case> cases = {
      {item("Movie", std::nullopt), 0.02},
      {item("Series", std::nullopt), 0.02},
      {item("Episode", std::nullopt), 0},
      {item(std::nullopt, std::nullopt, 40.0), 0.08},
      {item(std::nullopt, std::nullopt, 40.0, false), 0.08},
      {item(std::nullopt, std::nullopt, 40.0, true), 0},
      {item(std::nullopt, std::nullopt, 0.0), 0},
      {item(std::nullopt, "2024-03-02T10:00:00.0000000Z"), 0.04},
      {item(std::nullopt, "2024-03-02T10:00:00Z"), 0.04},
      {item(std::nullopt, "2024-03-02T10:00:00+02:00"), 0.04},
      {item(std::nullopt, "2030-01-01T00:00:00Z"), 0.04},  // in the future
      {item(std::nullopt, "2024-01-31T00:00:00Z"), 0},  // 61 days before
      {item(std::nullopt, "2024-02-01T00:00:01Z"), 0.04},  // under 60 days
      {item(std::nullopt, "2024-03-02"), 0},
      {item(std::nullopt, "2024-02-30T00:00:00Z"), 0},
      {item(std::nullopt, "yesterday"), 0},
      {item(std::nullopt, "0001-01-01T00:00:00.0000000Z"), 0},  // the server's "no date", past nanoseconds' reach
      {item("Movie", "2024-03-30T00:00:00.5Z", 12.0), 0.14},
  };
  for (const auto& c : cases) EXPECT_NEAR(search->boost(c.item), c.boost, 1e-9) << c.item.dateCreated.value_or("-");
}

TEST_F(LibrarySearchTest, SearchFoldsAPersonsWorksUnderThePerson) {
  auto search = makeSearch();
  const auto found = run(*search, "mira");
  ASSERT_TRUE(found) << found.error().description();
  // The person, then her works by sort name at her score less 0.01; the direct match of
  // "Admiral Mirage" (0.87) is not repeated.
  ASSERT_EQ(ids(*found), (std::vector<std::string>{"person-personmira", "filmmirage", "filmharbour", "filmnorth"}));
  EXPECT_EQ((*found)[0].kind, Kind::person);
  EXPECT_EQ((*found)[0].label, "Person");
  EXPECT_NEAR((*found)[0].score, 0.92, 1e-9);
  EXPECT_EQ((*found)[1].label, "Film \u00b7 1999 \u00b7 with Mira Castell");
  EXPECT_NEAR((*found)[1].score, 0.91, 1e-9);
  EXPECT_EQ((*found)[2].label, "Film \u00b7 2019 \u00b7 with Mira Castell");
  const auto people = sent("/Persons");
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0].queryValue("searchTerm"), "mira");
  EXPECT_EQ(people[0].queryValue("limit"), "40");
  const auto works = sent("/Items", "Movie,Series");
  ASSERT_EQ(works.size(), 2u);  // the index and the person's works
  bool asked = false;
  for (const auto& request : works) {
    if (request.queryValue("personIds") != "personmira") continue;
    asked = true;
    EXPECT_EQ(request.queryValue("limit"), "8");
    EXPECT_EQ(request.queryValue("fields"), "ProductionYear,DateCreated");
  }
  EXPECT_TRUE(asked);
}

TEST_F(LibrarySearchTest, SearchListsEveryEpisodeTheServerFinds) {
  auto search = makeSearch();
  const auto reef = run(*search, "Reef");
  ASSERT_TRUE(reef);
  ASSERT_EQ(ids(*reef), std::vector<std::string>{"atlas202"});
  EXPECT_EQ((*reef)[0].kind, Kind::episode);
  EXPECT_EQ((*reef)[0].label, "Episode \u00b7 Atlas S2E2");
  EXPECT_NEAR((*reef)[0].score, 1.0 - 0.05 + search->boost((*reef)[0].item), 1e-9);
  const auto episodes = sent("/Items", "Episode");
  ASSERT_EQ(episodes.size(), 1u);
  EXPECT_EQ(episodes[0].queryValue("searchTerm"), "Reef");  // the raw term
  EXPECT_EQ(episodes[0].queryValue("limit"), "40");
  EXPECT_EQ(episodes[0].queryValue("fields"), "DateCreated");
  ASSERT_EQ(sent("/Persons").size(), 1u);  // asked, though nobody is called so

  const auto lone = run(*search, "lone");
  ASSERT_TRUE(lone);
  ASSERT_EQ(ids(*lone), std::vector<std::string>{"loneepisode"});
  EXPECT_EQ((*lone)[0].label, "Episode \u00b7 ");
}

TEST_F(LibrarySearchTest, PeoplePrefixesAndEmptyTerms) {
  auto search = makeSearch();
  ASSERT_TRUE(index(*search));
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"keldrin", {"keld"}}, {"arno vitrell", {"arno", "vitr"}}, {"bo lindqvar", {"lind"}}, {"bo li", {}},
      {"Ärno ärnold", {"arno"}},
  };
  for (const auto& [term, prefixes] : cases) {
    server_->clearRequests();
    ASSERT_TRUE(run(*search, term));
    std::vector<std::string> asked;
    for (const auto& request : sent("/Persons")) asked.push_back(request.queryValue("searchTerm").value_or(""));
    std::ranges::sort(asked);
    EXPECT_EQ(asked, prefixes) << term;
  }
  server_->clearRequests();
  const auto nothing = run(*search, " .,;! ");
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(LibrarySearchTest, OnlyTheIndexFailsTheSearch) {
  auto search = makeSearch();
  ASSERT_TRUE(index(*search));
  // Episodes fail, the index answers from memory: titles and people still come.
  server_->setFault(Fault::statusAnswer("/Items", 500));
  const auto found = run(*search, "mira");
  ASSERT_TRUE(found);
  EXPECT_EQ(ids(*found), (std::vector<std::string>{"person-personmira", "filmmirage"}));  // no works fetched
  // A new search with no index: the load fails, and so does the search, people or not.
  auto fresh = makeSearch();
  const auto failed = run(*fresh, "mira");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status() != nullptr ? failed.error().status()->code : 0, 500);
}

}  // namespace
}  // namespace tamsel::player::testing
