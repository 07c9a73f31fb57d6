// History priming through the primer cache on tiny random towers: rows and scaffold reused by the next
// session with the same history (counted hits, the same tokens as a session built without the cache),
// the misses (pool, adapter object, disabled cache), left contexts folded into a primer, mean pooling,
// and the cache's lock under two threads.
#include "engine/streaming/primer_cache.h"

#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "engine/streaming/tests/tiny_service.h"

namespace tamsel::engine {
namespace {

using platform::Uuid;

using testing::noise;

class PrimerCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("primer-cache");
    // A vocabulary whose merges encode the history texts used here ("ab", "ab ba").
    std::ofstream(folder_->path() / "vocab.json") << R"({"a":0,"b":1,"ab":2,"\u0120":3,"\u0120b":4})";
    std::ofstream(folder_->path() / "merges.txt") << "#version: 0.2\na b\n\u0120 b\n";
    ::testing::internal::CaptureStderr();
    auto made = InferenceService::make(testing::tinyTowers(), {.vocab = folder_->path() / "vocab.json"},
                                       platform::Clock::monotonic());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(made.has_value()) << description(made.error());
    service_ = made->release();
    service_->makeTracker = [] { return testing::alwaysVoicedTracker(); };
  }
  static void TearDownTestSuite() {
    delete service_;
    delete folder_;
  }
  void SetUp() override { service_->setPrimerCacheEnabled(true); }
  void TearDown() override { service_->sessions().clear(); }

  static Uuid primed(const LivePrimer& primer, std::shared_ptr<const DecoderAdapter> adapter = nullptr) {
    auto id = service_->createPrimedSession({.primer = primer, .adapter = std::move(adapter)});
    if (!id) throw std::runtime_error(description(id.error()));
    return *id;
  }
  static LivePrimer history(int64_t pool = 1) {
    return LivePrimer{LivePrimer::History{"ab", noise(19200, 5), pool}};
  }
  // Lane 0's tokens after 3 s of the same audio and finish.
  static std::vector<int32_t> dictate(const Uuid& id) {
    const auto audio = noise(48000, 9);
    EXPECT_TRUE(service_->append(id, audio, 16000).has_value());
    EXPECT_TRUE(service_->finish(id).has_value());
    return service_->committedTokens(id, 0);
  }

  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline InferenceService* service_ = nullptr;
};

TEST_F(PrimerCacheTest, ASecondSessionWithTheSameHistoryReusesRowsAndScaffold) {
  service_->setPrimerCacheEnabled(false);
  const std::vector<int32_t> uncached = dictate(primed(history()));
  EXPECT_EQ(service_->lastPrimerReuse, (InferenceService::PrimerReuse{false, false}));
  EXPECT_FALSE(service_->primerCache().prefix()) << "a disabled cache stores nothing";
  service_->setPrimerCacheEnabled(true);

  const int64_t rowHits = service_->primerCache().rowHits(), scaffoldHits = service_->primerCache().scaffoldHits();
  const Uuid first = primed(history());
  EXPECT_EQ(service_->lastPrimerReuse.description(), "history rows and prefix K/V computed");
  ASSERT_TRUE(service_->prepareScaffold(first).has_value());  // fills the scaffold entry before any audio
  const auto firstPrefix = service_->streamingSession(first)->lane0().prefixEmbeds();

  const Uuid second = primed(history());
  EXPECT_EQ(service_->lastPrimerReuse.description(), "history rows and prefix K/V cached");
  EXPECT_EQ(service_->primerCache().rowHits(), rowHits + 1);
  EXPECT_EQ(service_->primerCache().scaffoldHits(), scaffoldHits + 1);
  const auto& lane = service_->streamingSession(second)->lane0();
  EXPECT_TRUE(lane.scaffoldReady);
  EXPECT_EQ(lane.prefixEmbeds()->id(), firstPrefix->id()) << "a repeated history gives the very same prefix";
  ASSERT_TRUE(service_->prepareScaffold(second).has_value());
  EXPECT_EQ(service_->primerCache().scaffoldHits(), scaffoldHits + 1) << "an adopted scaffold is not rebuilt";

  EXPECT_EQ(dictate(second), uncached);
  EXPECT_EQ(dictate(first), uncached);
  EXPECT_FALSE(uncached.empty());
}

TEST_F(PrimerCacheTest, AnotherPoolOrAdapterObjectMissesAndTurningTheCacheOffEmptiesIt) {
  const Uuid first = primed(history());
  ASSERT_TRUE(service_->prepareScaffold(first).has_value());
  // The same history pooled by 2: the rows entry is replaced.
  primed(history(2));
  EXPECT_FALSE(service_->lastPrimerReuse.rows);
  EXPECT_FALSE(service_->lastPrimerReuse.scaffold);
  primed(history(2));
  EXPECT_TRUE(service_->lastPrimerReuse.rows);
  // Two adapter objects with equal factors: the first builds the entry, the second misses it.
  const auto factors = [] {
    std::vector<DecoderAdapter::LayerFactors> f(1);
    f[0]["q_proj"] = {mx::random::normal({64, 4}, mx::float32, 0.0f, 0.1f, mx::random::key(1)),
                      mx::random::normal({4, 64}, mx::float32, 0.0f, 0.1f, mx::random::key(2))};
    return f;
  }();
  const auto adapterA = std::make_shared<const DecoderAdapter>(factors);
  const auto adapterB = std::make_shared<const DecoderAdapter>(factors);
  ASSERT_TRUE(service_->prepareScaffold(primed(history(2), adapterA)).has_value());
  primed(history(2), adapterA);
  EXPECT_EQ(service_->lastPrimerReuse, (InferenceService::PrimerReuse{true, true}));
  primed(history(2), adapterB);
  EXPECT_EQ(service_->lastPrimerReuse.description(), "history rows cached, prefix K/V computed at the first pulse");
  // History rows given as values never use the cache.
  primed(LivePrimer{LivePrimer::HistoryRows{"ab", std::vector<float>(3 * 64, 0.01f)}});
  EXPECT_EQ(service_->lastPrimerReuse, (InferenceService::PrimerReuse{false, false}));

  service_->setPrimerCacheEnabled(false);
  EXPECT_FALSE(service_->primerCache().prefix());
  const int64_t hits = service_->primerCache().rowHits();
  primed(history(2));
  primed(history(2));
  EXPECT_EQ(service_->primerCache().rowHits(), hits);
  EXPECT_EQ(service_->lastPrimerReuse, (InferenceService::PrimerReuse{false, false}));
}

TEST_F(PrimerCacheTest, LeftContextsJoinTheHistoryAsRows) {
  const LeftContext left{"  ba\n", {0.5f, -0.5f}};
  const auto none = service_->withLeftContext(std::nullopt, left);
  ASSERT_TRUE(none.has_value());
  const auto* rows = std::get_if<LivePrimer::HistoryRows>(&none->value);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->text, "ba");
  EXPECT_EQ(rows->rows, left.rows);

  const auto audio = service_->withLeftContext(history(2), left);
  ASSERT_TRUE(audio.has_value());
  rows = std::get_if<LivePrimer::HistoryRows>(&audio->value);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->text, "ab ba");
  std::vector<float> expected = service_->historyAudioRows(noise(19200, 5), 2).to_vector<float>();
  expected.insert(expected.end(), left.rows.begin(), left.rows.end());
  EXPECT_EQ(rows->rows, expected);

  const auto given = service_->withLeftContext(LivePrimer{LivePrimer::HistoryRows{" ab ", {1.0f}}}, left);
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(std::get<LivePrimer::HistoryRows>(given->value).text, "ab ba");
  EXPECT_EQ(std::get<LivePrimer::HistoryRows>(given->value).rows, (std::vector<float>{1.0f, 0.5f, -0.5f}));

  EXPECT_FALSE(service_->withLeftContext(LivePrimer{LivePrimer::Speech{{0.1f}}}, left).has_value());
  // A session with a left context is primed by the joined rows: one prefix row per 64 values.
  std::vector<float> leftRows(2 * 64, 0.02f);
  auto id = service_->createPrimedSession({.leftContext = LeftContext{"ba", leftRows}});
  ASSERT_TRUE(id.has_value()) << description(id.error());
  EXPECT_EQ(service_->streamingSession(*id)->lane0().prefixEmbeds()->shape(1), 4 + 2);
}

TEST_F(PrimerCacheTest, MeanPoolingAndPooledHistoryRows) {
  const mx::array rows = mx::random::normal({1, 10, 3}, mx::float32, 0.0f, 1.0f, mx::random::key(3));
  EXPECT_EQ(InferenceService::meanPool(rows, 1).id(), rows.id());
  const mx::array pooled = InferenceService::meanPool(rows, 4);
  ASSERT_EQ(pooled.shape(), (mx::Shape{1, 3, 3}));
  const auto in = rows.to_vector<float>(), out = pooled.to_vector<float>();
  for (int g = 0; g < 3; ++g)
    for (int c = 0; c < 3; ++c) {
      const int first = 4 * g, end = std::min(10, first + 4);
      double sum = 0;
      for (int r = first; r < end; ++r) sum += in[size_t(r * 3 + c)];
      EXPECT_NEAR(out[size_t(g * 3 + c)], sum / (end - first), 1e-6) << g << "," << c;
    }
  const auto audio = noise(19200, 5);
  const mx::array one = service_->historyAudioRows(audio, 1);
  EXPECT_TRUE(mx::array_equal(service_->historyAudioRows(audio, 0), one).item<bool>());
  EXPECT_EQ(service_->historyAudioRows(audio, 2).shape(1), (one.shape(1) + 1) / 2);
  EXPECT_EQ(one.dtype(), mx::float32);
}

// Lookups and stores from two threads: every lookup sees either nothing or a whole entry.
TEST(PrimerCacheThreads, ConcurrentLookupsAndStoresAreSafe) {
  PrimerCache cache;
  const std::vector<float> audioA(100, 0.1f), audioB(100, 0.2f);
  const mx::array rowsA = mx::full({1, 2, 4}, 1.0f), rowsB = mx::full({1, 3, 4}, 2.0f);
  const PrimerCache::ScaffoldKey keyA{rowsA.id(), {1}, {2}, {1, 2, 3, 4, 5}, mx::float32, std::nullopt};
  auto work = [&](const std::vector<float>& audio, const mx::array& rows, int64_t expectedRows) {
    for (int i = 0; i < 2000; ++i) {
      cache.storeRows(audio, 1, mx::float32, rows);
      if (const auto found = cache.rows(audio, 1, mx::float32)) {
        EXPECT_EQ(found->shape(1), expectedRows);
      }
      cache.storePrefix(rows, rows);
      if (const auto prefix = cache.prefixOf(rows)) {
        EXPECT_EQ(prefix->id(), rows.id());
      }
      cache.storeScaffold({keyA, rowsA, nullptr, {}});
      EXPECT_TRUE(cache.scaffold(keyA).has_value());
    }
  };
  std::thread a(work, std::cref(audioA), std::cref(rowsA), 2), b(work, std::cref(audioB), std::cref(rowsB), 3);
  a.join();
  b.join();
  EXPECT_EQ(cache.scaffoldHits(), 4000);
  cache.clear();
  EXPECT_FALSE(cache.rows(audioA, 1, mx::float32));
  EXPECT_FALSE(cache.scaffold(keyA));
}

}  // namespace
}  // namespace tamsel::engine
