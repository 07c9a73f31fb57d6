// One call of the punctuation-edges model (what each edge decision costs), and the model's load.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <cblas.h>

#include "ime-model/punctuation/punct_edges_model.h"
#include "ime-model/punctuation/tests/punct_edges_fixture.h"

namespace {

using tamsel::ime_model::PunctEdgesModel;

// A resource folder with the real shapes (weights zero: the cost does not depend on their values).
const std::filesystem::path& resources() {
  static const std::filesystem::path directory = [] {
    static tamsel::platform::testing::TempFolder temporary("punct-edges-bench");
    const std::filesystem::path& folder = temporary.path();
    tamsel::ime_model::testing::writeBiasOnlyResources(folder, {"fold", "keep"}, {0, 1}, {"none", ".", "?", "!"},
                                                       {0, 1, 2, 3});
    const char* coretype = std::getenv("OPENBLAS_CORETYPE");
    std::printf("OpenBLAS core %s, %d threads, OPENBLAS_CORETYPE=%s\n", openblas_get_corename(),
                openblas_get_num_threads(), coretype ? coretype : "(unset)");
    return folder;
  }();
  return directory;
}

void BM_PunctEdgesProbabilities(benchmark::State& state) {
  auto model = PunctEdgesModel::load(resources(), PunctEdgesModel::Task::start);
  if (!model) {
    state.SkipWithError(model.error().description().c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize((*model)->probabilities("I said we should meet at the ", "Meeting tomorrow"));
  }
}
BENCHMARK(BM_PunctEdgesProbabilities)->Unit(benchmark::kMicrosecond);

void BM_PunctEdgesLoad(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PunctEdgesModel::load(resources(), PunctEdgesModel::Task::end));
}
BENCHMARK(BM_PunctEdgesLoad)->Unit(benchmark::kMillisecond);

}  // namespace
