// swipe/: one context-model state (a 100 000-word random "CLM1" model, 2 GRU layers of 128, a window
// of 8 previous words): the GRU steps plus the normaliser's pass over every embedding row, then a
// candidate's log-probability, one 32-wide dot product; and one classifier run (a verified
// installation of 40 003 rows, GRU of 128 over 64 steps). Milliseconds per call; the host computes a
// state once per context. Timed figures are noisy while other work runs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "mx/io/safetensors.h"
#include "mx/ops/random.h"
#include "platform/testing/temp_folder.h"
#include "swipe/context_lm.h"
#include "swipe/dunric_core_ml.h"

namespace tamsel::swipe {
namespace {

const ContextLM& model() {
  static const auto lm = ContextLM::fromData(ContextLM::randomFile(100'000, 128, 2, 8, 7)).value();
  return *lm;
}

void BM_ContextState(benchmark::State& run) {
  const std::vector<std::int32_t> words = {17, 40'312, 5, 99'000, 123, 8'765, 2, 64'000};
  for (auto _ : run) benchmark::DoNotOptimize(model().state(words, run.range(0) != 0));
  run.counters["vocab"] = static_cast<double>(model().vocab());
}
BENCHMARK(BM_ContextState)->ArgName("sentenceStart")->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ContextLogProb(benchmark::State& run) {
  const auto state = model().state(std::vector<std::int32_t>{17, 40'312}, true);
  std::int32_t word = 0;
  for (auto _ : run) benchmark::DoNotOptimize(model().logProb(word++ % 100'000, state));
}
BENCHMARK(BM_ContextLogProb);

}  // namespace
}  // namespace tamsel::swipe

namespace tamsel::swipe {
namespace {

// A verified installation of a 20 000-word, two-language classifier (GRU of 128, embeddings of 32)
// with random weights, written once into a private folder.
const DunricCoreML& classifier() {
  static const std::shared_ptr<const DunricCoreML> runner = [] {
    static platform::testing::TempFolder folder("swipe-classifier-bench");
    const std::filesystem::path root = folder.path();
    const std::string prefix = "Library/swipe-models/bench/", model = prefix + "model.mlmodelc";
    std::filesystem::create_directories(root / model);
    constexpr int kWords = 20000, kHidden = 128, kWidth = 32, kRows = 3 + 2 * kWords;
    nlohmann::json vocabulary = {
        {"words", nlohmann::json::array()}, {"logp_en", nlohmann::json::array()}, {"logp_fr", nlohmann::json::array()}};
    for (int i = 0; i < kWords; ++i) {
      vocabulary["words"].push_back("w" + std::to_string(i));
      vocabulary["logp_en"].push_back(-1.0);
      vocabulary["logp_fr"].push_back(-1.0);
    }
    std::ofstream(root / prefix / "vocab.json") << vocabulary.dump();
    const nlohmann::json description = {{"inputs",
                                         {{"feats", {{"shape", {1, 64, 3}}, {"dtype", "float32"}}},
                                          {"glob", {{"shape", {1, 2}}, {"dtype", "float32"}}},
                                          {"lang", {{"shape", {1}}, {"dtype", "int32"}}},
                                          {"ctx_rows", {{"shape", {1, 3}}, {"dtype", "int32"}}}}},
                                        {"outputs", {{"logits", {{"shape", {1, kRows}}, {"dtype", "float32"}}}}},
                                        {"architecture", {{"hidden", kHidden}, {"embedding", kWidth}}}};
    std::ofstream(root / model / "model.json") << description.dump();
    const auto random = [](mx::Shape shape) { return mx::random::normal(shape, mx::float32, 0, 0.1f); };
    mx::save_safetensors(
        (root / model / "weights.safetensors").string(),
        std::unordered_map<std::string, mx::array>{{"gru.weight_ih_l0", random({3 * kHidden, 3})},
                                                   {"gru.weight_hh_l0", random({3 * kHidden, kHidden})},
                                                   {"gru.bias_ih_l0", random({3 * kHidden})},
                                                   {"gru.bias_hh_l0", random({3 * kHidden})},
                                                   {"embedding.weight", random({kRows, kWidth})},
                                                   {"linear.weight", random({kRows, kHidden + 2 + kWidth})},
                                                   {"linear.bias", random({kRows})}});
    const auto artifact = [&](const std::string& path) {
      const auto bytes = platform::readFileBytes(root / path, platform::file_limits::table).value();
      return DunricInstallation::Artifact{path, DunricInstallation::sha256(bytes),
                                          static_cast<std::int64_t>(bytes.size())};
    };
    const std::vector<DunricInstallation::Artifact> files = {artifact(model + "/model.json"),
                                                             artifact(model + "/weights.safetensors")};
    const auto vocab = artifact(prefix + "vocab.json");
    const auto object = [](const DunricInstallation::Artifact& a) {
      return nlohmann::json{{"path", a.path}, {"sha256", a.sha256}, {"size", a.size}};
    };
    nlohmann::json pointer = {{"schema", 1},
                              {"id", "bench"},
                              {"model", model},
                              {"checksum", DunricInstallation::inventoryChecksum(files)},
                              {"vocab", object(vocab)},
                              {"files", {object(files[0]), object(files[1])}}};
    std::ofstream(root / "Library/keyboard-swipe-model.json") << pointer.dump();
    return DunricCoreML::open(DunricInstallation::open(root).value()).value();
  }();
  return *runner;
}

void BM_ClassifierRun(benchmark::State& run) {
  std::vector<TracePoint> trace;
  for (int i = 0; i < 40; ++i)
    trace.push_back({30 + 8.0f * static_cast<float>(i), 50 + 3.0f * static_cast<float>(i % 7), 0.012 * i});
  const auto input = DunricFeatures::prepare(trace, 402, false).value();
  const std::vector<std::string> context = {"w1", "w2"};
  const DunricCoreML& runner = classifier();  // writing and verifying the installation is not timed
  for (auto _ : run) benchmark::DoNotOptimize(runner.logits(input, context));
  run.counters["rows"] = static_cast<double>(runner.vocabulary().rowCount());
}
BENCHMARK(BM_ClassifierRun)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamsel::swipe
