// The fixture checks over a tiny Vortel pack and a fixture written by vortel_fixture_reference.py from
// numpy float32 arithmetic and an exact fused reference (python fractions).
#include "tools/engine_check/checks/vortel_fixtures.h"

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/packs/loading/testing/tiny_pack.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::VortelChecks {
namespace {

namespace fs = std::filesystem;

struct Taken {
  std::string projection;
  int64_t row, group;
};
// Two locations in one tensor (one projection in the count), and three other tensors.
const Taken kTaken[] = {{"layers.0.self_attn.q_proj.weight", 0, 1},
                        {"layers.0.self_attn.q_proj.weight", 3, 0},
                        {"layers.1.mlp.down_proj.weight", 63, 3},
                        {"layers.1.self_attn.k_proj.weight", 2, 1},
                        {"embed_tokens.weight", 5, 0}};

class VortelFixturesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("vortel-fixtures");
    packs::testing::TinyPack pinned{.vortelDecoder = true};
    pinned.metadata["vortel_packed_sha256"] = repeat("a1");
    pinned.metadata["candidate_sha256"] = repeat("b2");
    const auto written = packs::testing::writeTinyPack(dir() / "pack", pinned);
    packs::testing::writeTinyPack(dir() / "unpinned", {.vortelDecoder = true});

    std::string groups;
    nlohmann::json locations = nlohmann::json::array();
    for (const Taken& t : kTaken) {
      const std::string base = "decoder." + t.projection.substr(0, t.projection.size() - 7);
      const auto& a = written.file.arrays;
      const auto codes = a.at(base + ".codes").to_vector<uint8_t>();
      const int64_t width = a.at(base + ".codes").shape(1), g = t.row * (width / 64) + t.group;
      groups.append(reinterpret_cast<const char*>(codes.data()) + t.row * width + t.group * 64, 64);
      for (const char* part : {".scale", ".mean_q", ".mean_x"}) {
        const float v = a.at(base + part).to_vector<float>()[size_t(g)];
        groups.append(reinterpret_cast<const char*>(&v), 4);
      }
      locations.push_back({{"projection", t.projection}, {"output_row", t.row}, {"input_group", t.group}});
    }
    std::ofstream(dir() / "groups.bin", std::ios::binary) << groups;
    std::ofstream(dir() / "groups.bin.json") << locations.dump();
    platform::testing::runCommand(std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("tools/engine_check/checks/tests/vortel_fixture_reference.py") + " '" + (dir() / "groups.bin").string() +
                                  "' '" + dir().string() + "'");
    reference_ = new nlohmann::json(nlohmann::json::parse(std::ifstream(dir() / "reference.json")));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete folder_;
  }
  static std::string repeat(const std::string& two) {
    std::string s;
    for (int i = 0; i < 32; ++i) s += two;
    return s;
  }
  static fs::path dir() { return folder_->path(); }
  static int ref(const char* key) { return reference_->at(key).get<int>(); }
  static std::string exact(const std::string& label, int exact, int differing) {
    return label + ": " + std::to_string(exact) + "/" + std::to_string(ref("groups")) + " groups bit-exact, " +
           std::to_string(differing) + " differing weights";
  }
  // The report written again with a change.
  static fs::path report(const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json j = nlohmann::json::parse(std::ifstream(dir() / "report.json"));
    change(j);
    const fs::path path = dir() / ("report-" + std::to_string(++edits_) + ".json");
    std::ofstream(path) << j.dump();
    return path;
  }

  static inline platform::testing::TempFolder* folder_ = nullptr;
  static inline nlohmann::json* reference_ = nullptr;
  static inline int edits_ = 0;
};

TEST_F(VortelFixturesTest, HostChecksPinThePackAndAreBitExact) {
  const auto lines = hostFixtures(dir() / "fixture.safetensors", dir() / "report.json", dir() / "pack");
  ASSERT_TRUE(lines.has_value()) << lines.error().description();
  const int n = ref("groups");
  // Only the group whose expected +0 was written as -0 differs, in that one weight.
  EXPECT_EQ(*lines, "identity: packed a1a1a1a1a1a1a1a1, candidate b2b2b2b2b2b2b2b2 (pack and report agree)\n" +
                        exact("host reconstruction", n - 1, 1) + " (expected has " +
                        std::to_string(ref("negative_zeros")) + " BF16 -0)\n" +
                        "fixture inputs vs pack tensors: " + std::to_string(ref("pack_groups")) + "/" +
                        std::to_string(n) + " groups identical, spanning 4 projections");
}

TEST_F(VortelFixturesTest, KernelChecksCountExactGroupsAndTheFusedControlDiffersWhereTheExactFmaDoes) {
  const auto lines = metalFixtures(dir() / "fixture.safetensors", dir() / "report.json");
  ASSERT_TRUE(lines.has_value()) << lines.error().description();
  const int n = ref("groups");
  ASSERT_GT(ref("fused_differing"), 1);  // the crafted groups make the control show something
  EXPECT_EQ(*lines, exact("Metal reconstruct kernel", n - 1, 1) + "\n" +
                        exact("control: FMA-contracted reconstruction", ref("fused_exact_groups"), ref("fused_differing")) +
                        "\n" + exact("fused qmm kernel (prefill), one-hot rows (±0 equal)", n, 0) + "\n" +
                        exact("GEMV kernel (8 rows), one-hot rows (±0 equal)", n, 0) + "\n" +
                        exact("GEMV kernel (1 row), one-hot rows (±0 equal)", n, 0) + "\n" +
                        "expected BF16 -0 weights in fixtures: " + std::to_string(ref("negative_zeros")) +
                        " (one-hot matmuls cannot show a zero's sign)");
}

TEST_F(VortelFixturesTest, RefusalsNameTheirCause) {
  const fs::path fixture = dir() / "fixture.safetensors", good = dir() / "report.json";
  const auto withOneGroupMore = report([](nlohmann::json& j) { j["fixture"]["groups"] = j["fixture"]["groups"].get<int>() + 1; });
  const auto withLocationDropped = report([](nlohmann::json& j) { j["fixture"]["locations"].erase(0); });
  const auto outside = report([](nlohmann::json& j) { j["fixture"]["locations"][0]["output_row"] = 4096; });
  const auto unknown = report([](nlohmann::json& j) { j["fixture"]["locations"][1]["projection"] = "layers.9.mlp.up_proj.weight"; });
  const auto keyless = report([](nlohmann::json& j) { j.erase("candidate_sha256"); });
  const auto otherPack = report([](nlohmann::json& j) { j["packed_sha256"] = std::string(64, '0'); });
  const struct {
    std::expected<std::string, Failure> result;
    std::string message;
  } cases[] = {
      {hostFixtures(fixture, good, dir() / "unpinned"), "fixtures pin another candidate than the pack"},
      {hostFixtures(fixture, otherPack, dir() / "pack"), "fixtures pin another candidate than the pack"},
      {hostFixtures(fixture, withOneGroupMore, dir() / "pack"), "fixtures: unexpected shapes"},
      {metalFixtures(fixture, withLocationDropped), "fixtures: unexpected shapes"},
      {hostFixtures(fixture, outside, dir() / "pack"), "fixture location outside layers.0.self_attn.q_proj"},
      {hostFixtures(fixture, unknown, dir() / "pack"), "pack lacks layers.9.mlp.up_proj"},
      {metalFixtures(dir() / "pack" / "vocab.json", good), ""},
      {metalFixtures(fixture, keyless), ""},
      {metalFixtures(fixture, dir() / "missing.json"), ""},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.message;
    if (!c.message.empty()) {
      EXPECT_EQ(c.result.error().description(), c.message);
    }
  }
  // An arrays file without "expected".
  const fs::path partial = dir() / "partial.safetensors";
  auto arrays = mx::load_safetensors(fixture.string()).first;
  arrays.erase("expected");
  mx::save_safetensors(partial.string(), arrays);
  EXPECT_EQ(metalFixtures(partial, good).error().description(), "fixtures: missing arrays");
}

TEST(VortelFixtureMatrix, PadsToWholeTilesWithGroupZero) {
  for (int n : {1, 64, 65}) {
    Fixtures f;
    for (int g = 0; g < n; ++g) {
      for (int b = 0; b < 64; ++b) f.codes.push_back(uint8_t(g * 7 + b));
      f.scale.push_back(float(g) + 0.5f);
      f.meanQ.push_back(float(g));
      f.meanX.push_back(-float(g));
    }
    const FixtureMatrix m = fixtureMatrix(f);
    const int rows = n <= 64 ? 64 : 128;
    ASSERT_EQ(m.rows, rows);
    EXPECT_EQ(m.codes.shape(), (mx::Shape{rows, 128}));
    EXPECT_EQ(m.scale.shape(), (mx::Shape{rows, 2, 1}));
    const auto codes = m.codes.to_vector<uint8_t>();
    const auto scale = m.scale.to_vector<float>(), meanX = m.meanX.to_vector<float>();
    for (int r = 0; r < rows; ++r) {
      const int g = r < n ? r : 0;
      for (int half = 0; half < 2; ++half) {
        EXPECT_EQ(std::memcmp(&codes[size_t(r * 128 + half * 64)], &f.codes[size_t(g * 64)], 64), 0) << r;
        EXPECT_EQ(scale[size_t(r * 2 + half)], f.scale[size_t(g)]) << r;
        EXPECT_EQ(meanX[size_t(r * 2 + half)], f.meanX[size_t(g)]) << r;
      }
    }
  }
}

TEST(VortelChecksHash, MatchesSha256sum) {
  platform::testing::TempFolder folder("vortel-sha");
  for (const std::string& text : {std::string(), std::string("abc"), std::string(1000, '\x7f')}) {
    std::ofstream(folder.path() / "in", std::ios::binary) << text;
    platform::testing::runCommand("sha256sum '" + (folder.path() / "in").string() + "' | cut -c1-64 > '" +
                                  (folder.path() / "out").string() + "'");
    std::string expected;
    std::ifstream(folder.path() / "out") >> expected;
    EXPECT_EQ(sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())), expected);
  }
}

}  // namespace
}  // namespace tamsel::engine::VortelChecks
