#include "engine/vortel/vortel_decoder_weights.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/vortel/tests/vortel_fixture.h"
#include "engine/vortel/vortel_joint.h"
#include "engine/vortel/vortel_kernels.h"
#include "mx/testing/reference_script.h"

namespace tamsel::engine {
namespace {

using testing::Packed;
using testing::randomPacked;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One group of 64 code bytes, the first one `first`, the rest zero.
std::vector<uint8_t> group(uint8_t first) {
  std::vector<uint8_t> bytes(64, 0);
  bytes[0] = first;
  return bytes;
}

std::string failureOf(const auto& result) { return result ? std::string("(no failure)") : result.error().description(); }

TEST(VortelReconstructionTest, DecodesAndRoundsToNearestEven) {
  struct Case {
    uint8_t byte;
    float s, mq, mx;
    uint16_t low, high;
  };
  const Case cases[] = {
      {0x2F, 0.5f, 7.5f, 0.0f, 0x4070, 0xC030},            // 3.75 for code 15, −2.75 for code 2
      {0x00, 1.0f, 0.0f, 1.00390625f, 0x3F80, 0x3F80},      // halfway, even below: 1.0
      {0x00, 1.0f, 0.0f, 1.01171875f, 0x3F82, 0x3F82},      // halfway, even above: 1.015625
      {0x00, 1.0f, 0.0f, 1.005859375f, 0x3F81, 0x3F81},     // nearer above: 1.0078125
      {0x10, -0.25f, 0.0f, 0.0f, 0x0000, 0xBE80},           // code 0 gives +0, code 1 gives −0.25
  };
  for (const Case& c : cases) {
    auto r = VortelDecoderWeights::reconstruct(group(c.byte), std::vector{c.s}, std::vector{c.mq}, std::vector{c.mx});
    ASSERT_TRUE(r) << r.error().description();
    ASSERT_EQ(r->bits.size(), 128u);
    EXPECT_EQ(r->bits[0], c.low) << std::hex << int(c.byte);
    EXPECT_EQ(r->bits[1], c.high) << std::hex << int(c.byte);
    EXPECT_EQ(std::bit_cast<uint32_t>(r->values[0]), uint32_t(c.low) << 16);
  }
}

TEST(VortelReconstructionTest, RefusesBadCoefficientsAndNonfiniteWeights) {
  struct Case {
    const char* what;
    std::vector<uint8_t> codes;
    std::vector<float> s, mq, mx;
    const char* message;
  };
  const std::vector<float> one{1.0f};
  const Case cases[] = {
      {"63 bytes", std::vector<uint8_t>(63, 0), one, one, one, "Invalid VORTEL group coefficients"},
      {"65 bytes", std::vector<uint8_t>(65, 0), one, one, one, "Invalid VORTEL group coefficients"},
      {"no bytes", {}, {}, {}, {}, "Invalid VORTEL group coefficients"},
      {"two scales", group(0), {1.0f, 1.0f}, one, one, "Invalid VORTEL group coefficients"},
      {"NaN mean", group(0), one, {kNaN}, one, "Invalid VORTEL group coefficients"},
      {"infinite value mean", group(0), one, one, {INFINITY}, "Invalid VORTEL group coefficients"},
      {"overflow", group(0xF0), {3e38f}, {0.0f}, {0.0f}, "Nonfinite VORTEL reconstruction"},
      // Finite in float32 (3.4e38) but beyond the largest bfloat16: the rounding gives infinity.
      {"rounds to infinity", group(0x00), {3.4e38f}, {-1.0f}, {0.0f}, "Nonfinite VORTEL reconstruction"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf(VortelDecoderWeights::reconstruct(c.codes, c.s, c.mq, c.mx)), c.message) << c.what;
}

// Host and kernel reconstructions of random matrices against numpy, bit for bit, and the digest
// against hashlib.
TEST(VortelReconstructionTest, MatchesNumpyAndHashlib) {
  for (auto [O, K, seed] : {std::tuple{64, 256, 1}, std::tuple{3, 1024, 2}}) {
    Packed p = randomPacked(O, K, seed);
    // A wider spread of statistics reaches large exponents, subnormal-free tiny ones and ties.
    p.scale = mx::multiply(p.scale, mx::array(float(1 << (4 * seed))));
    const auto host = testing::hostReconstruction(p);
    const mx::array hostBits(host.bits.begin(), {O, K}, mx::uint16);
    const mx::array kernelBits = VortelKernels::reconstruct(p.codes, p.scale, p.meanQ, p.meanX);
    mx::testing::checkWithReferenceScript("engine/vortel/tests/vortel_reference.py",
                                          {{"codes", p.codes}, {"scale", p.scale}, {"mean_q", p.meanQ},
                                           {"mean_x", p.meanX}, {"host_bits", hostBits}, {"kernel_bits", kernelBits}},
                                          {{"digest", VortelDecoderWeights::digest(host.bits)}});
  }
}

// A tower of two projections, one joint convolution kernel and a plain tensor, with its metadata.
struct TowerCase {
  VortelTower tower;
  VortelMetadata metadata;
  Packed q, up, conv;
  std::map<std::string, std::string> hashes;
};

std::string hashesJSON(const std::map<std::string, std::string>& hashes) {
  std::string json = "{";
  for (const auto& [k, v] : hashes) json += (json.size() > 1 ? "," : "") + ("\"" + k + "\":\"" + v + "\"");
  return json + "}";
}

TowerCase towerCase() {
  TowerCase c;
  c.q = randomPacked(64, 256, 10);
  c.up = randomPacked(128, 256, 11);
  c.conv = randomPacked(64, 128, 12);
  testing::addPacked(c.tower, "layers.0.self_attn.q_proj", c.q);
  testing::addPacked(c.tower, "layers.0.mlp.up_proj", c.up);
  testing::addPacked(c.tower, "conv2d1", c.conv);
  c.tower.insert_or_assign("norm.weight", mx::ones({256}));
  c.hashes["layers.0.self_attn.q_proj.weight"] = VortelDecoderWeights::digest(testing::hostReconstruction(c.q).bits);
  c.hashes["layers.0.mlp.up_proj.weight"] = VortelDecoderWeights::digest(testing::hostReconstruction(c.up).bits);
  std::vector<uint16_t> trimmed;
  const auto conv = testing::hostReconstruction(c.conv);
  for (int o = 0; o < 64; ++o) trimmed.insert(trimmed.end(), conv.bits.begin() + o * 128, conv.bits.begin() + o * 128 + 9);
  c.hashes["conv2d1.weight"] = VortelDecoderWeights::digest(trimmed);
  c.metadata["vortel_projection_sha256"] = hashesJSON(c.hashes);
  c.metadata["vortel_columns"] = R"({"encoder.conv2d1.weight": {"columns": 9, "shape": [64, 1, 3, 3]}})";
  return c;
}

TEST(VortelExpandTest, ReplacesPackedSetsByVerifiedDenseWeights) {
  const TowerCase c = towerCase();
  auto out = VortelDecoderWeights::expand(c.tower, c.metadata, "vortel_projection_sha256", "encoder.");
  ASSERT_TRUE(out) << out.error().description();
  EXPECT_EQ(out->size(), 4u);  // three dense weights and the norm
  const mx::array& q = out->at("layers.0.self_attn.q_proj.weight");
  EXPECT_EQ(q.dtype(), mx::bfloat16);
  EXPECT_TRUE(mx::array_equal(mx::astype(q, mx::float32), testing::dense(c.q)).item<bool>());
  EXPECT_EQ(out->at("layers.0.mlp.up_proj.weight").shape(), (mx::Shape{128, 256}));
  // The joint kernel: the first 9 columns of each row as [64, 1, 3, 3], channels last.
  const mx::array& conv = out->at("conv2d1.weight");
  ASSERT_EQ(conv.shape(), (mx::Shape{64, 3, 3, 1}));
  const mx::array trimmed = testing::dense(c.conv)[mx::colon, mx::range(0, 9)];
  EXPECT_TRUE(mx::array_equal(mx::astype(conv, mx::float32), mx::reshape(trimmed, {64, 3, 3, 1})).item<bool>());
  EXPECT_TRUE(out->contains("norm.weight"));
  EXPECT_FALSE(out->contains("conv2d1.codes") || out->contains("conv2d1.scale") || out->contains("conv2d1.mean_q") ||
               out->contains("conv2d1.mean_x"));
  // The input tower is untouched.
  EXPECT_TRUE(c.tower.contains("conv2d1.codes"));
}

TEST(VortelExpandTest, RefusesIncompleteOrMismatchedPacks) {
  struct Case {
    const char* what;
    std::function<void(TowerCase&)> change;
    std::string message;
  };
  const std::string q = "layers.0.self_attn.q_proj";
  auto withHashes = [](auto edit) {
    return [edit](TowerCase& c) {
      edit(c.hashes);
      c.metadata["vortel_projection_sha256"] = hashesJSON(c.hashes);
    };
  };
  const Case cases[] = {
      {"no hashes", [](TowerCase& c) { c.metadata.erase("vortel_projection_sha256"); },
       "Missing complete VORTEL reconstruction hashes"},
      {"empty object", [](TowerCase& c) { c.metadata["vortel_projection_sha256"] = "{}"; },
       "Missing complete VORTEL reconstruction hashes"},
      {"not text to text", [](TowerCase& c) { c.metadata["vortel_projection_sha256"] = R"({"a.weight": 3})"; },
       "Missing complete VORTEL reconstruction hashes"},
      {"a JSON array", [](TowerCase& c) { c.metadata["vortel_projection_sha256"] = R"(["x"])"; },
       "Missing complete VORTEL reconstruction hashes"},
      {"one hash more", withHashes([](auto& h) { h["layers.9.weight"] = std::string(64, '0'); }),
       "Incomplete VORTEL projection inventory"},
      {"one hash less", withHashes([q](auto& h) { h.erase(q + ".weight"); }), "Incomplete VORTEL projection inventory"},
      {"codes beside a weight", [q](TowerCase& c) { c.tower.insert_or_assign(q + ".weight", mx::zeros({64, 256})); },
       "Malformed VORTEL projection: " + q},
      {"missing mean", [q](TowerCase& c) { c.tower.erase(q + ".mean_x"); }, "Malformed VORTEL projection: " + q},
      {"codes width 96",
       [q](TowerCase& c) { c.tower.insert_or_assign(q + ".codes", mx::zeros({64, 96}, mx::uint8)); },
       "Malformed VORTEL projection: " + q},
      {"float16 scale", [q](TowerCase& c) { c.tower.insert_or_assign(q + ".scale", mx::zeros({64, 2, 1}, mx::float16)); },
       "Malformed VORTEL projection: " + q},
      {"statistics of two dimensions",
       [q](TowerCase& c) { c.tower.insert_or_assign(q + ".mean_q", mx::zeros({64, 2})); },
       "Malformed VORTEL projection: " + q},
      {"NaN statistic",
       [q](TowerCase& c) { c.tower.insert_or_assign(q + ".mean_q", mx::full({64, 2, 1}, kNaN)); },
       "Invalid VORTEL group coefficients"},
      {"wrong digest", withHashes([q](auto& h) { h[q + ".weight"][5] = h[q + ".weight"][5] == '0' ? '1' : '0'; }),
       "VORTEL BF16 reconstruction hash mismatch: " + q},
      {"upper-case digest", withHashes([q](auto& h) { for (char& ch : h[q + ".weight"]) ch = char(std::toupper(ch)); }),
       "VORTEL BF16 reconstruction hash mismatch: " + q},
      {"129 columns over width 64",
       [](TowerCase& c) { c.metadata["vortel_columns"] = R"({"encoder.conv2d1.weight": {"columns": 129, "shape": [64, 1, 3, 43]}})"; },
       "VORTEL convolution geometry: conv2d1"},
      {"three-entry shape",
       [](TowerCase& c) { c.metadata["vortel_columns"] = R"({"encoder.conv2d1.weight": {"columns": 9, "shape": [64, 3, 3]}})"; },
       "VORTEL convolution geometry: conv2d1"},
      {"negative entries",
       [](TowerCase& c) { c.metadata["vortel_columns"] = R"({"encoder.conv2d1.weight": {"columns": -9, "shape": [64, -1, 3, 3]}})"; },
       "VORTEL convolution geometry: conv2d1"},
      {"other output count",
       [](TowerCase& c) { c.metadata["vortel_columns"] = R"({"encoder.conv2d1.weight": {"columns": 9, "shape": [32, 1, 3, 3]}})"; },
       "VORTEL convolution geometry: conv2d1"},
      {"layout without shape",
       [](TowerCase& c) { c.metadata["vortel_columns"] = R"({"encoder.conv2d1.weight": {"columns": 9}})"; },
       "vortel_columns: encoder.conv2d1.weight: needs \"columns\" and \"shape\""},
  };
  for (const Case& c : cases) {
    TowerCase t = towerCase();
    c.change(t);
    EXPECT_EQ(failureOf(VortelDecoderWeights::expand(t.tower, t.metadata, "vortel_projection_sha256", "encoder.")),
              c.message)
        << c.what;
  }
  // A JSON syntax error is the reader's own message.
  TowerCase t = towerCase();
  t.metadata["vortel_projection_sha256"] = "{";
  EXPECT_NE(failureOf(VortelDecoderWeights::expand(t.tower, t.metadata, "vortel_projection_sha256", "")).find("parse"),
            std::string::npos);
  // A tower without packed sets still needs its hashes.
  EXPECT_EQ(failureOf(VortelDecoderWeights::expand({{"norm.weight", mx::ones({4})}}, {}, "h", "")),
            "Missing complete VORTEL reconstruction hashes");
}

TEST(VortelJointTest, ReadsTheColumnLayout) {
  EXPECT_TRUE(VortelJoint::columns({})->empty());
  auto layout = VortelJoint::columns({{"vortel_columns", R"({"encoder.c.weight": {"columns": 144, "shape": [8, 16, 3, 3]}})"}});
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->at("encoder.c.weight").columns, 144);
  EXPECT_EQ(layout->at("encoder.c.weight").shape, (std::vector<int64_t>{8, 16, 3, 3}));
  for (const char* bad : {"[", R"({"a": {"columns": "9", "shape": [1, 1, 3, 3]}})", R"({"a": {"columns": 9, "shape": [1.5]}})",
                          R"({"a": 3})", "[]"})
    EXPECT_FALSE(VortelJoint::columns({{"vortel_columns", bad}})) << bad;
  EXPECT_EQ(VortelJoint::shapeText({64, 1, 3, 3}), "[64, 1, 3, 3]");
}

// The fold: codes read as mx's 4-bit words, scales and biases = meanX − scale · meanQ in bfloat16, so
// that dequantize gives bf16(bf16(s) · q + bf16(b)); and a joint kernel comes back as expand gives it.
TEST(VortelJointTest, FoldsIntoAffineFourBitGroups) {
  TowerCase c = towerCase();
  const std::map<std::string, VortelJoint::Columns> columns{{"enc.conv2d1.weight", {9, {64, 1, 3, 3}}}};
  auto expanded = VortelDecoderWeights::expand(c.tower, c.metadata, "vortel_projection_sha256", "encoder.");
  ASSERT_TRUE(expanded);
  ASSERT_TRUE(VortelJoint::foldAffine(c.tower, columns, "enc."));
  EXPECT_TRUE(mx::array_equal(c.tower.at("conv2d1.weight"), expanded->at("conv2d1.weight")).item<bool>());
  EXPECT_FALSE(c.tower.contains("conv2d1.scales"));

  const std::string base = "layers.0.mlp.up_proj";
  const mx::array& w = c.tower.at(base + ".weight");
  ASSERT_EQ(w.dtype(), mx::uint32);
  ASSERT_EQ(w.shape(), (mx::Shape{128, 32}));
  const mx::array& scales = c.tower.at(base + ".scales");
  const mx::array& biases = c.tower.at(base + ".biases");
  ASSERT_EQ(scales.shape(), (mx::Shape{128, 2}));
  ASSERT_EQ(scales.dtype(), mx::bfloat16);
  EXPECT_FALSE(c.tower.contains(base + ".codes") || c.tower.contains(base + ".mean_q"));
  const mx::array deq = mx::dequantize(w, scales, biases, 128, 4);
  const std::vector<float> got = mx::astype(deq, mx::float32).to_vector<float>();
  const std::vector<uint8_t> codes = c.up.codes.to_vector<uint8_t>();
  const std::vector<float> s = c.up.scale.to_vector<float>(), mq = c.up.meanQ.to_vector<float>(),
                           mx_ = c.up.meanX.to_vector<float>();
  const std::vector<float> vortel = testing::hostReconstruction(c.up).values;
  for (size_t i = 0; i < got.size(); ++i) {
    const size_t g = i / 128;
    const uint32_t q = i % 2 == 0 ? codes[i / 2] & 15 : codes[i / 2] >> 4;
    const float sb = mx::bfloat16_t(s[g]), bb = mx::bfloat16_t(mx_[g] - s[g] * mq[g]);
    ASSERT_EQ(got[i], float(mx::bfloat16_t(sb * float(q) + bb))) << i;
    // Within the bfloat16 roundings of scale, bias and result of the Vortel value.
    const float bound = std::ldexp(std::abs(s[g]) * 15 + std::abs(mx_[g] - s[g] * mq[g]) + std::abs(vortel[i]), -7);
    ASSERT_LE(std::abs(got[i] - vortel[i]), bound) << i;
  }

  TowerCase bad = towerCase();
  bad.tower.erase("layers.0.mlp.up_proj.scale");
  EXPECT_EQ(failureOf(VortelJoint::foldAffine(bad.tower, {}, "")), "Malformed VORTEL weight: layers.0.mlp.up_proj");
  TowerCase geometry = towerCase();
  EXPECT_EQ(failureOf(VortelJoint::foldAffine(geometry.tower, {{"conv2d1.weight", {9, {64, 3, 3}}}}, "")),
            "VORTEL convolution geometry [64, 3, 3]");
}

}  // namespace
}  // namespace tamsel::engine
