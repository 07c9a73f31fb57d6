// tamsel-engine-check over tiny towers (the pack's loader stood in for by one that builds the towers over
// the pack's vocabulary, or the real Qwen3 one when installed): every sub-command on one recorded
// dictation of an espeak-ng phrase at its own rate, each one's error on a missing file, and the program
// itself on a missing pack.
#include "platform/testing/build_paths.h"
#include "tools/engine_check/engine_check.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/engine_check/checks/rewind_golden_state.h"
#include "engine/packs/loading/mlx_pack.h"
#include "engine/vortel/vortel_decoder_weights.h"
#include "engine/vortel/vortel_kernels.h"
#include "engine/streaming/tests/tiny_service.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::tools {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out, err;
};

class EngineCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("engine-check");
    engine::packs::testing::writeTinyPack(folder_->path() / "pack", {});
    vocabulary_ = new std::optional<fs::path>(engine::testing::qwen3Vocabulary(folder_->path()));
    platform::testing::runCommand("espeak-ng -w '" + (folder_->path() / "phrase.wav").string() + "' 'one two three'");
  }
  static void TearDownTestSuite() {
    delete vocabulary_;
    delete folder_;
  }

  static fs::path path(const std::string& name) { return folder_->path() / name; }

  static Outcome run(std::vector<std::string> args) {
    const ServiceLoader tiny = [](const fs::path& pack) -> std::expected<std::unique_ptr<engine::InferenceService>, std::string> {
      const fs::path vocab = *vocabulary_ ? **vocabulary_ / "vocab.json" : pack / "vocab.json";
      ::testing::internal::CaptureStderr();
      auto service = engine::InferenceService::make(engine::testing::tinyTowers(), {.vocab = vocab},
                                                    platform::Clock::monotonic());
      ::testing::internal::GetCapturedStderr();
      if (!service) return std::unexpected(engine::description(service.error()));
      (*service)->makeTracker = [] { return engine::testing::alwaysVoicedTracker(); };
      (*service)->decoder->enableCompiledMLP();
      return std::move(*service);
    };
    std::ostringstream out, err;
    const int status = runEngineCheck(args, out, err, tiny);
    return {status, out.str(), err.str()};
  }

  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline std::optional<fs::path>* vocabulary_ = nullptr;
};

TEST_F(EngineCheckTest, EverySubCommandOnOneRecordedDictation) {
  const std::string pack = path("pack").string(), wav = path("phrase.wav").string(), captures = path("captures").string();
  const Outcome recorded = run({"golden", "record", "--pack", pack, "--wav", wav, "--out", captures, "--language", "English"});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const auto state = engine::RewindGoldenState::decode(recorded.out);
  ASSERT_TRUE(state.has_value()) << recorded.out;
  EXPECT_GT(state->melEncoded, 0);

  std::vector<fs::path> decoders;
  for (const auto& entry : fs::directory_iterator(captures))
    if (entry.path().filename().string().starts_with("decoder-")) decoders.push_back(entry.path());
  ASSERT_FALSE(decoders.empty());
  EXPECT_TRUE(fs::exists(path("captures") / "frontend.safetensors"));
  const Outcome verified = run({"golden", "verify", "--pack", pack, "--captures", captures});
  ASSERT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, "verified " + std::to_string(decoders.size()) + " decoder captures\n");

  EXPECT_EQ(run({"golden", "export", "--pack", pack, "--out", path("weights").string()}).status, 0);
  EXPECT_TRUE(fs::exists(path("weights") / "decoder.safetensors"));
  const Outcome traced =
      run({"golden", "trace", "--pack", pack, "--capture", decoders.back().string(), "--out", path("trace").string()});
  ASSERT_EQ(traced.status, 0) << traced.err;
  const Outcome mlp = run({"golden", "mlp", "--pack", pack, "--trace", path("trace").string(), "--layers", "0", "--out",
                       path("mlp").string()});
  ASSERT_EQ(mlp.status, 0) << mlp.err;
  const nlohmann::json result = nlohmann::json::parse(mlp.out);
  EXPECT_EQ(result.at("comparisons").size(), 7u);
  for (const auto& c : result.at("comparisons")) EXPECT_TRUE(c.at("bitwiseExact").get<bool>()) << c.dump();
  EXPECT_EQ(run({"golden", "rope", "--pack", pack, "--out", path("rope").string()}).status, 0);
  // A second calibration over the first is refused by its code.
  const Outcome again = run({"golden", "rope", "--pack", pack, "--out", path("rope").string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "tamsel-engine-check: RewindDecoderTrace 10: Refusing to replace existing RoPE calibration\n");

  if (!*vocabulary_) GTEST_SKIP() << "refscore: the Qwen3 tokenizer data is not installed (scripts/setup installs it)";
  const Outcome scored = run({"refscore", "--pack", pack, "--wav", wav, "--reference", " one two three\n", "--target", "One"});
  ASSERT_EQ(scored.status, 0) << scored.err;
  const nlohmann::json score = nlohmann::json::parse(scored.out);
  EXPECT_EQ(score.at("tokens").back(), 151645);
  EXPECT_EQ(score.at("tokens").size(), score.at("tokenLogProbs").size());
  EXPECT_EQ(score.at("targetTokens").at(0), 0);
  EXPECT_TRUE(score.contains("targetLogProb"));
}

TEST_F(EngineCheckTest, ForwardTimesTheChosenStages) {
  const std::string pack = path("pack").string();
  for (const char* ablate : {"", "sdpa,mlp", "verify,prod"}) {
    const Outcome r = run({"forward", "--pack", pack, "--ablate", ablate, "--rows", "14", "--iters", "1", "--warmup", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("forward " + std::string(*ablate ? ablate : "full") + ", 14 rows: "), std::string::npos) << r.out;
  }
  const std::vector<std::vector<std::string>> misuses{
      {"forward", "--pack", pack, "--ablate", "MLP"},
      {"forward", "--pack", pack, "--rows", "0"},
      {"forward", "--pack", pack, "--rows", "11", "--text-kept", "40"},
      {"forward", "--pack", pack, "--iters", "x"},
  };
  for (const auto& command : misuses) EXPECT_EQ(run(command).status, 2) << command[3] << " " << command[4];
}

// One group reconstructed on the host as its expected weights: every kernel line is exact.
TEST_F(EngineCheckTest, VortelFixturesPrintTheKernelLines) {
  std::vector<uint8_t> codes(64);
  for (int i = 0; i < 64; ++i) codes[size_t(i)] = uint8_t(i * 5);
  const std::vector<float> scale{0.02f}, meanQ{7.5f}, meanX{0.001f};
  const auto weights = engine::VortelDecoderWeights::reconstruct(codes, scale, meanQ, meanX);
  ASSERT_TRUE(weights.has_value());
  mx::save_safetensors(path("fixture.safetensors").string(),
                       {{"codes", mx::array(codes.begin(), {1, 64}, mx::uint8)},
                        {"expected", mx::astype(mx::array(weights->values.begin(), {1, 128}, mx::float32), mx::bfloat16)},
                        {"scale", mx::array(scale.begin(), {1, 1}, mx::float32)},
                        {"mean_q", mx::array(meanQ.begin(), {1, 1}, mx::float32)},
                        {"mean_x", mx::array(meanX.begin(), {1, 1}, mx::float32)}});
  std::ofstream(path("report.json")) << R"({"fixture":{"groups":1,"locations":[{"projection":"layers.0.mlp.up_proj.weight",)"
                                        R"("output_row":0,"input_group":0}]},"packed_sha256":"x","candidate_sha256":"y"})";
  const std::string fixture = path("fixture.safetensors").string(), report = path("report.json").string();
  const Outcome r = run({"vortel", "fixtures", "--fixtures", fixture, "--report", report});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Metal reconstruct kernel: 1/1 groups bit-exact, 0 differing weights\n")) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6);
  // The tiny pack pins no candidate.
  const Outcome pinned = run({"vortel", "fixtures", "--fixtures", fixture, "--report", report, "--pack", path("pack").string()});
  EXPECT_EQ(pinned.status, 1);
  EXPECT_EQ(pinned.err, "tamsel-engine-check: fixtures pin another candidate than the pack\n");
  EXPECT_EQ(run({"vortel", "fixtures", "--fixtures", path("missing").string(), "--report", report}).status, 1);
  EXPECT_EQ(run({"vortel", "scrub"}).status, 2);
  // The tiny pack stores no codes; a Vortel one proves every tensor.
  engine::packs::testing::writeTinyPack(path("vortel-pack"), {.vortelDecoder = true});
  EXPECT_EQ(run({"vortel", "pack", "--pack", path("pack").string()}).err,
            "tamsel-engine-check: projection hashes do not cover the pack's codes\n");
  const Outcome proved = run({"vortel", "pack", "--pack", path("vortel-pack").string(), "--gemv", "yes"});
  ASSERT_EQ(proved.status, 0) << proved.err;
  EXPECT_NE(proved.out.find("GEMV kernel (8 one-hot rows per call) vs reconstruction: 0 differing weights"), std::string::npos);
  const Outcome loaded = run({"vortel", "load", "--pack", path("vortel-pack").string()});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_TRUE(loaded.out.starts_with("loaded in ")) << loaded.out;
  EXPECT_EQ(run({"vortel", "pack", "--pack", path("vortel-pack").string(), "--gemv", "1"}).status, 2);
  // The benchmarks' sub-commands reach their checks (their reports are the checks' tests' matter).
  const std::string vortel = path("vortel-pack").string();
  const Outcome projections = run({"vortel", "projections", "--pack", vortel, "--layers", "0"});
  ASSERT_EQ(projections.status, 0) << projections.err;
  EXPECT_EQ(std::count(projections.out.begin(), projections.out.end(), '\n'), 16);
  const std::pair<std::vector<std::string>, std::string> benchmarks[] = {
      {{"bench", "--execution", "packed"}, "\nexecution packed: loaded in "},
      {{"breakdown", "--execution", "packed"}, "\nexecution packed\nrows   1, everything: "},
      {{"kernels"}, "\ndecoder.layers.0.self_attn.q_proj [256 → "},
      {{"chain", "--chain", "2"}, "\ndecoder.layers.0.self_attn.q_proj [256 → "},
      {{"routing", "--gemv-limits", "6", "--tile-rows", "auto"}, "\ngemv ≤ 6 rows, qmm tile auto: forward rows   1 "},
  };
  for (const auto& [arguments, expected] : benchmarks) {
    std::vector<std::string> command{"vortel"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.insert(command.end(), {"--pack", vortel, "--rows", "1", "--iters", "1"});
    const Outcome benched = run(command);
    ASSERT_EQ(benched.status, 0) << arguments[0] << ": " << benched.err;
    EXPECT_NE(benched.out.find(expected), std::string::npos) << benched.out;
  }
  EXPECT_EQ(run({"vortel", "bench", "--pack", vortel, "--execution", "dense"}).status, 2);
  // The probes reach theirs: espeak-ng writes 22.05 kHz, which they refuse rather than resample.
  const std::string phrase = path("phrase.wav").string();
  EXPECT_EQ(run({"vortel", "probe", "header", "--pack", vortel, "--wav", phrase, "--language", "English"}).err,
            "tamsel-engine-check: English cannot be forced (its name is not one Qwen3 token)\n");
  EXPECT_EQ(run({"vortel", "probe", "transcribe", "--pack", vortel, "--wav", phrase}).err,
            "tamsel-engine-check: " + phrase + ": 22050 Hz, not 16 kHz\n");
  EXPECT_EQ(run({"vortel", "probe"}).status, 2);
  EXPECT_EQ(run({"vortel", "probe", "pulse", "--pack", vortel, "--wav", phrase, "--prefix", "", "--script-bias", "maybe"}).status, 2);
  EXPECT_EQ(run({"vortel", "routing", "--pack", vortel, "--tile-rows", "auto,x"}).status, 2);
  engine::MLXPack::vortelExecution = engine::MLXPack::VortelExecution::expanded;
  engine::MLXPack::vortelExecutionForced = false;
  engine::VortelKernels::gemvMaxRows = engine::VortelKernels::gemvChunkedMaxRows = 6;
}

TEST_F(EngineCheckTest, AMissingFileIsNamedWithExitStatusOne) {
  const std::string pack = path("pack").string(), missing = path("missing").string();
  const std::vector<std::vector<std::string>> commands{
      {"golden", "record", "--pack", pack, "--wav", missing, "--out", path("out").string()},
      {"golden", "verify", "--pack", pack, "--captures", missing},
      {"golden", "trace", "--pack", pack, "--capture", missing, "--out", path("t").string()},
      {"golden", "mlp", "--pack", pack, "--trace", missing, "--layers", "0", "--out", path("m").string()},
      {"golden", "rope", "--pack", pack, "--out", missing + "/rope"},
      {"golden", "export", "--pack", pack, "--out", path("pack/vocab.json/below").string()},
      {"refscore", "--pack", pack, "--wav", missing, "--reference", "x"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[1]);
    const Outcome r = run(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("tamsel-engine-check: ")) << r.err;
    EXPECT_TRUE(r.err.find(missing) != std::string::npos || r.err.find("vocab.json") != std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(path("t")));
  EXPECT_FALSE(fs::exists(path("m")));
  EXPECT_EQ(run({"golden", "verify", "--pack", pack}).status, 2);
  EXPECT_EQ(run({"golden", "scrub"}).status, 2);
  EXPECT_EQ(run({"golden", "mlp", "--pack", pack, "--trace", "t", "--layers", "0,x", "--out", "m"}).status, 2);

  // The program itself, with the loader it ships with.
  const std::string command = platform::testing::buildPath(TAMSEL_ENGINE_CHECK) + " golden verify --pack '" + missing +
                              "' --captures '" + folder_->path().string() + "' 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(output, "tamsel-engine-check: load " + missing + ": no pack folder " + missing + "\n");
}

}  // namespace
}  // namespace tamsel::tools
