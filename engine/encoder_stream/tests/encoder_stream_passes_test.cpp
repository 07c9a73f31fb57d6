#include "engine/encoder_stream/encoder_stream_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unordered_map>

#include "engine/encoder_stream/encoder_kv_list.h"
#include "engine/encoder_stream/encoder_kv_ring.h"
#include "engine/tests/engine_test_support.h"
#include "platform/testing/build_paths.h"

namespace tamsel::engine {
namespace {

// Heads 64 wide and a width that is a multiple of 256, so that the fused kernels' paths really run.
constexpr AudioEncoderConfig tiny{16, 256, 4, 2, 512, 8, 64, 50, 800};
constexpr int kChunkRows = 13;

// The passes' results are compared only as whole blocks: a broadcast between shapes is a fault.
float sameShapeMaxDifference(const mx::array& a, const mx::array& b) {
  EXPECT_EQ(a.shape(), b.shape());
  return testing::maxAbsDifference(a, b);
}

// Rows [first, first + count) of [1, R, width].
mx::array rows(const mx::array& a, int first, int count) {
  return mx::slice(a, {0, first, 0}, {1, first + count, a.shape(2)});
}

// Chunks [1, N, melBins, 100] of normalised log-mel in about [-1, 1].
mx::array randomChunks(int n, uint64_t seed) {
  return mx::random::uniform(mx::array(-1.0f), mx::array(1.0f), {1, n, static_cast<int>(tiny.melBins), 100},
                             mx::float32, mx::random::key(seed));
}

// Chunk i of [1, N, melBins, 100] as [1, 1, melBins, 100].
mx::array chunkAt(const mx::array& chunks, int i) {
  return mx::slice(chunks, {0, i, 0, 0}, {1, i + 1, chunks.shape(2), chunks.shape(3)});
}

struct EncoderStreamPassesTest : ::testing::Test {
  Qwen3AudioEncoder encoder{tiny};
  mx::array chunks = randomChunks(6, 5);
};

TEST_F(EncoderStreamPassesTest, ChunkCausalMaskIsBuiltOnceAndCutToTheSpan) {
  const mx::array mask = chunkCausalMask(encoder, 3, kChunkRows);
  EXPECT_EQ(mask.shape(), (mx::Shape{1, 1, 39, 39}));
  const auto values = mask.to_vector<float>();
  for (int i = 0; i < 39; ++i) {
    for (int j = 0; j < 39; ++j)
      EXPECT_EQ(values[i * 39 + j] == 0.0f, j / kChunkRows <= i / kChunkRows) << i << "," << j;
  }
  EXPECT_EQ(chunkCausalMask(encoder, 3, kChunkRows).id(), mask.id());
  EXPECT_EQ(encoder.chunkCausalMasks.count(3 * 1000 + kChunkRows), 1u);

  // A short last chunk of 40 frames: 31 rows, the cached 39-row mask cut to 31 × 31.
  const mx::array span = mx::slice(chunks, {0, 0, 0, 0}, {1, 3, static_cast<int>(tiny.melBins), 100});
  const mx::array out = encodeSpan(encoder, span, 40, true, std::nullopt);
  EXPECT_EQ(out.shape(), (mx::Shape{1, 31, static_cast<int>(tiny.outputDim)}));
  // The first chunk sees nothing later: its rows equal that chunk encoded alone.
  EXPECT_LT(sameShapeMaxDifference(rows(out, 0, kChunkRows),
                                   encodeSpan(encoder, chunkAt(chunks, 0), std::nullopt, false, std::nullopt)),
            1e-5f);
}

TEST_F(EncoderStreamPassesTest, RecursiveCacheOverEveryEarlierChunkEqualsAChunkCausalSpan) {
  const int n = 4;
  const mx::array span = mx::slice(chunks, {0, 0, 0, 0}, {1, n, static_cast<int>(tiny.melBins), 100});
  const mx::array causal = encodeSpan(encoder, span, std::nullopt, true, std::nullopt);
  EncoderSpanCache cache(tiny.nLayers, n, true);
  for (int i = 0; i < n; ++i) {
    const mx::array chunk = mx::reshape(chunkAt(chunks, i), {1, static_cast<int>(tiny.melBins), 100});
    // A partial chunk encoded twice gives the same rows and leaves the cache alone.
    const mx::array partial = encodeChunk(encoder, chunk, false, cache);
    EXPECT_EQ(sameShapeMaxDifference(partial, encodeChunk(encoder, chunk, false, cache)), 0.0f);
    EXPECT_EQ(cache.nextChunk, i);
    const mx::array settled = encodeChunk(encoder, chunk, true, cache);
    EXPECT_EQ(sameShapeMaxDifference(settled, partial), 0.0f);
    EXPECT_LT(sameShapeMaxDifference(settled, rows(causal, i * kChunkRows, kChunkRows)), 1e-4f) << "chunk " << i;
    EXPECT_EQ(sameShapeMaxDifference(*cache.settledRows, settled), 0.0f);
  }
  EXPECT_EQ(cache.chunks, n);
  EXPECT_EQ(cache.k[1]->shape(2), n * kChunkRows);
}

TEST_F(EncoderStreamPassesTest, BoundedNonRecursiveCacheKeepsTheNewestChunksAsEncodedAlone) {
  EncoderSpanCache cache(tiny.nLayers, 2, false);
  for (int i = 0; i < 3; ++i) {
    encodeChunk(encoder, mx::reshape(chunkAt(chunks, i), {1, static_cast<int>(tiny.melBins), 100}), true, cache);
  }
  EXPECT_EQ(cache.chunks, 2);
  EXPECT_EQ(cache.nextChunk, 3);
  EXPECT_EQ(cache.k[0]->shape(2), 2 * kChunkRows);
  // The keys of chunk 2 equal those of that chunk encoded alone, layer by layer.
  mx::array alone = encoder.chunkFrontend(chunkAt(chunks, 2)).rows;
  const auto layers = encoder.layers();
  for (size_t layer = 0; layer < layers.size(); ++layer) {
    auto step = layers[layer]->forward(alone, std::nullopt, std::nullopt);
    const mx::array cached = mx::slice(*cache.k[layer], {0, 0, kChunkRows, 0}, {1, 4, 2 * kChunkRows, 64});
    EXPECT_LT(sameShapeMaxDifference(cached, step.k), 1e-5f) << layer;
    alone = step.out;
  }
  // The rows returned attended to the cache; the settled rows did not.
  const mx::array returned = encodeChunk(encoder, mx::reshape(chunkAt(chunks, 3), {1, static_cast<int>(tiny.melBins), 100}),
                                         true, cache);
  EXPECT_GT(sameShapeMaxDifference(returned, *cache.settledRows), 1e-4f);
  cache.reset();
  EXPECT_EQ(cache.chunks, 0);
  EXPECT_FALSE(cache.k[0].has_value());
}

// The band mask of a tail pass: the tail chunks' rows against the store's frozen chunks, in the store's
// key order, followed by the tail chunks.
mx::array tailMask(const EncoderBand& band, const EncoderFrozenStore& store, int64_t firstTailChunk, int tailChunks) {
  std::vector<BandChunk> queries, keys;
  for (int64_t chunk : store.keyChunks()) keys.push_back({chunk, kChunkRows});
  for (int i = 0; i < tailChunks; ++i) {
    queries.push_back({firstTailChunk + i, kChunkRows});
    keys.push_back({firstTailChunk + i, kChunkRows});
  }
  return band.mask(queries, keys);
}

TEST_F(EncoderStreamPassesTest, TailOverTheRingEqualsTailOverTheListAcrossAWrap) {
  // The default dictation policy: frozen ring of 2, one chunk of right context, band (2, 1).
  const EncoderBand band(2, 1);
  EncoderKVRing ring(2, tiny.nLayers, kChunkRows);
  EncoderKVList list(2);
  // Pass p encodes the unsettled chunks p … p + 1 and settles chunk p (chunk p + 1 is its right context).
  for (int pass = 0; pass < 5; ++pass) {
    const mx::array tail = mx::slice(chunks, {0, pass, 0, 0}, {1, pass + 2, static_cast<int>(tiny.melBins), 100});
    const std::vector<int64_t> settle{0};
    const mx::array viaRing = encodeTailChunks(encoder, tail, std::nullopt, ring, settle, tailMask(band, ring, pass, 2));
    const mx::array viaList = encodeTailChunks(encoder, tail, std::nullopt, list, settle, tailMask(band, list, pass, 2));
    EXPECT_LT(sameShapeMaxDifference(viaRing, viaList), 1e-5f) << "pass " << pass;
    ring.commit(std::vector<int64_t>{pass}, -4.0f, pass);
    list.commit(std::vector<int64_t>{pass}, -4.0f, pass);
  }
  EXPECT_EQ(ring.keyChunks(), (std::vector<int64_t>{4, 3}));  // slot order after the wrap
  EXPECT_EQ(list.keyChunks(), (std::vector<int64_t>{3, 4}));
  EXPECT_EQ(ring.evictions(), 3);
}

TEST_F(EncoderStreamPassesTest, FirstTailPassEqualsABandedSpanPass) {
  const EncoderBand band(2, 1);
  EncoderKVRing ring(2, tiny.nLayers, kChunkRows);
  const mx::array span = mx::slice(chunks, {0, 0, 0, 0}, {1, 4, static_cast<int>(tiny.melBins), 100});
  const std::vector<int64_t> settle{0, 2};
  const mx::array tail = encodeTailChunks(encoder, span, std::nullopt, ring, settle, tailMask(band, ring, 0, 4));
  EXPECT_LT(sameShapeMaxDifference(tail, encodeSpan(encoder, span, std::nullopt, false, band)), 1e-5f);
  // Settle positions 0 and 1 hold tail chunks 0 and 2.
  EXPECT_EQ(ring.commit(std::vector<int64_t>{0, 2}, 0, 0),
            (std::vector<EncoderFreezeEvent>{{0, 0, std::nullopt}, {2, 1, std::nullopt}}));
  const mx::array frontend = encoder.chunkFrontend(span).rows;
  const auto first = encoder.layers()[0]->forward(frontend, std::nullopt, tailMask(band, EncoderKVList(0), 0, 4));
  EXPECT_LT(
      sameShapeMaxDifference(
          ring.keys(0)->k, mx::concatenate({mx::slice(first.k, {0, 0, 0, 0}, {1, 4, kChunkRows, 64}),
                                            mx::slice(first.k, {0, 0, 2 * kChunkRows, 0}, {1, 4, 3 * kChunkRows, 64})},
                                           2)),
      1e-6f);
}

TEST_F(EncoderStreamPassesTest, TailWithNothingToSettleStoresNothing) {
  EncoderKVList list(2);
  const mx::array tail = mx::slice(chunks, {0, 0, 0, 0}, {1, 2, static_cast<int>(tiny.melBins), 100});
  const mx::array out = encodeTailChunks(encoder, tail, 60, list, {}, std::nullopt);
  EXPECT_EQ(out.shape(), (mx::Shape{1, kChunkRows + 8, static_cast<int>(tiny.outputDim)}));
  EXPECT_TRUE(list.commit({}, 0, 0).empty());
  EXPECT_TRUE(list.arrays().empty());
}

TEST_F(EncoderStreamPassesTest, BandedSpanAgreesWithTorch) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tamsel-banded-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const mx::array span = mx::slice(chunks, {0, 0, 0, 0}, {1, 5, static_cast<int>(tiny.melBins), 100});
  const EncoderBand band(1, 1);
  const mx::array out = encodeSpan(encoder, span, 45, false, band);

  std::unordered_map<std::string, mx::array> tensors;
  for (const auto& [path, value] : encoder.flattened_parameters()) tensors.emplace(path, value);
  tensors.emplace("input.chunks", span);
  mx::save_safetensors((dir / "tensors.safetensors").string(), tensors);
  const std::string config = "{\"nHeads\": 4, \"nLayers\": 2, \"dModel\": 256, \"nWindow\": 50, \"nWindowInfer\": 800, "
                             "\"last_chunk_frames\": 45, \"band\": [1, 1]}";
  const std::string command = std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("engine/encoder_stream/tests/banded_span_reference.py") + "' '" +
                              (dir / "tensors.safetensors").string() + "' '" + (dir / "rows.f32").string() + "' '" +
                              config + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(dir / "rows.f32", std::ios::binary);
  std::vector<float> expected(out.size());
  file.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * sizeof(float)));
  ASSERT_TRUE(file.good());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(out.shape(), (mx::Shape{1, 4 * kChunkRows + 6, static_cast<int>(tiny.outputDim)}));
  EXPECT_LT(sameShapeMaxDifference(out, mx::array(expected.begin(), out.shape())), 1e-4f);
}

TEST_F(EncoderStreamPassesTest, FuseLayersFusesEveryLayerOnceAndDeclinesOtherWidths) {
  EncoderFusion fusion;
  fuseLayers(encoder, fusion);
  ASSERT_TRUE(encoder.fusedLayers);
  ASSERT_EQ(fusion.fusedQKV.size(), static_cast<size_t>(tiny.nLayers));
  const auto first = fusion.fusedQKV[1]->weight.id();
  fuseLayers(encoder, fusion);
  EXPECT_EQ(fusion.fusedQKV[1]->weight.id(), first);

  // 192 wide (like the 896-wide encoder, not a multiple of 256): nothing is fused.
  Qwen3AudioEncoder narrow{AudioEncoderConfig{16, 192, 3, 1, 256, 8, 32, 50, 800}};
  EncoderFusion none;
  fuseLayers(narrow, none);
  EXPECT_FALSE(narrow.fusedLayers);
  EXPECT_TRUE(none.fusedQKV.empty());
}

TEST_F(EncoderStreamPassesTest, FusedTailEqualsThePlainTail) {
  EncoderFusion fusion;
  fuseLayers(encoder, fusion);
  const EncoderBand band(2, 1);
  EncoderKVRing plainRing(2, tiny.nLayers, kChunkRows), fusedRing(2, tiny.nLayers, kChunkRows);
  EncoderKVList fusedList(2);
  for (int pass = 0; pass < 4; ++pass) {
    const mx::array tail = mx::slice(chunks, {0, pass, 0, 0}, {1, pass + 2, static_cast<int>(tiny.melBins), 100});
    const std::vector<int64_t> settle{0};
    encoder.fusedLayers = false;
    const mx::array plain = encodeTailChunks(encoder, tail, std::nullopt, plainRing, settle, tailMask(band, plainRing, pass, 2));
    encoder.fusedLayers = true;
    const mx::array fused =
        encodeTailChunks(encoder, tail, std::nullopt, fusedRing, settle, tailMask(band, fusedRing, pass, 2), &fusion);
    const mx::array viaList =
        encodeTailChunks(encoder, tail, std::nullopt, fusedList, settle, tailMask(band, fusedList, pass, 2), &fusion);
    EXPECT_LT(sameShapeMaxDifference(fused, plain), 1e-4f) << "pass " << pass;
    EXPECT_LT(sameShapeMaxDifference(viaList, fused), 1e-5f) << "pass " << pass;
    plainRing.commit(std::vector<int64_t>{pass}, 0, pass);
    fusedRing.commit(std::vector<int64_t>{pass}, 0, pass);
    fusedList.commit(std::vector<int64_t>{pass}, 0, pass);
    for (int64_t layer = 0; layer < tiny.nLayers; ++layer) {
      EXPECT_LT(sameShapeMaxDifference(fusedRing.keys(layer)->k, plainRing.keys(layer)->k), 1e-4f);
      EXPECT_LT(sameShapeMaxDifference(fusedRing.keys(layer)->v, plainRing.keys(layer)->v), 1e-4f);
    }
  }
}

TEST(EncoderStreamPassesDeathTest, CallerPreconditionsStop) {
  Qwen3AudioEncoder encoder{tiny};
  const mx::array two = randomChunks(2, 1);
  EXPECT_DEATH(encodeSpan(encoder, two, std::nullopt, true, EncoderBand(1, 0)), "exclude");
  EncoderKVList list(2);
  EXPECT_DEATH(encodeTailChunks(encoder, two, std::nullopt, list, std::vector<int64_t>{2}, std::nullopt), "past the tail");
  EXPECT_DEATH(encodeTailChunks(encoder, two, 60, list, std::vector<int64_t>{1}, std::nullopt), "complete");
  EncoderSpanCache cache(tiny.nLayers, 2, true);
  EXPECT_DEATH(encodeChunk(encoder, mx::zeros({1, 16, 99}, mx::float32), true, cache), "chunk must be");
  encoder.fusedLayers = true;
  EXPECT_DEATH(encodeTailChunks(encoder, two, std::nullopt, list, {}, std::nullopt), "fused projections");
}

}  // namespace
}  // namespace tamsel::engine
