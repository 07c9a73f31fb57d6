#include "engine/model/decoder_quantization.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decoder/qwen3_decoder.h"
#include "mx/kernels/isa.h"
#include "mx/mx.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using Format = DecoderQuantization::Format;
using Mode = mx::QuantizationMode;

constexpr Format f(int64_t bits, int64_t group, Mode mode = Mode::affine) { return {bits, group, mode}; }

TEST(DecoderQuantizationFormatTest, Grammar) {
  struct Case {
    std::string text;
    std::optional<Format> format;
  } cases[] = {
      {"8", f(8, 64)},
      {"2", f(2, 64)},
      {"3g32", f(3, 32)},
      {"4g64", f(4, 64)},
      {"4g128", f(4, 128)},
      {"5", f(5, 64)},
      {"6g32", f(6, 32)},
      {"+8", f(8, 64)},  // a sign is accepted, as by a standard integer parse
      {"08g0128", f(8, 128)},
      {"8g", f(8, 64)},  // empty pieces around a g are dropped
      {"g8", f(8, 64)},
      {"8gg128", f(8, 128)},
      {"mxfp4", f(4, 32, Mode::mxfp4)},
      {"mxfp8", f(8, 32, Mode::mxfp8)},
      {"7", std::nullopt},
      {"16", std::nullopt},
      {"1", std::nullopt},
      {"-8", std::nullopt},
      {"8g16", std::nullopt},
      {"8g256", std::nullopt},
      {"8g64g64", std::nullopt},
      {"mxfp4g32", std::nullopt},
      {"MXFP4", std::nullopt},
      {"nvfp4", std::nullopt},
      {" 8", std::nullopt},
      {"8 ", std::nullopt},
      {"8\n", std::nullopt},
      {"+-8", std::nullopt},
      {"+", std::nullopt},
      {"8G64", std::nullopt},
      {"0x8", std::nullopt},
      {"affine", std::nullopt},
      {"", std::nullopt},
      {"g", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Format::parse(c.text), c.format) << "'" << c.text << "'";
}

TEST(DecoderQuantizationFormatTest, Description) {
  struct Case {
    Format format;
    std::string text;
  } cases[] = {
      {Format::affine8, "8"},
      {f(4, 64), "4"},
      {f(4, 128), "4g128"},
      {f(3, 32), "3g32"},
      {f(4, 32, Mode::mxfp4), "mxfp4"},
      {f(8, 128, Mode::mxfp4), "mxfp4"},  // the mode alone names the floating formats
      {f(8, 32, Mode::mxfp8), "mxfp8"},
      {f(4, 16, Mode::nvfp4), "nvfp4"},
      {f(-3, 0), "-3g0"},  // weights-file metadata is not range-checked
  };
  for (const auto& c : cases) EXPECT_EQ(c.format.description(), c.text);
}

// The fields of a value, for readable failures.
std::string fields(const DecoderQuantization& q) {
  return q.description() + (q.floating ? " floating" : "") + (q.vortelPacked ? " vortel" : "") +
         (q.loadedEmbedding ? " loaded " + q.loadedEmbedding->description() : "") + " [" + q.attention.description() +
         "|" + q.mlp.description() + "|" + q.embedding.description() + "]";
}

DecoderQuantization value(Format attention, Format mlp, Format embedding) {
  DecoderQuantization q;
  q.attention = attention;
  q.mlp = mlp;
  q.embedding = embedding;
  return q;
}

TEST(DecoderQuantizationTest, ShippingIsTheDefault) {
  const DecoderQuantization q;
  EXPECT_EQ(q, DecoderQuantization::shipping);
  EXPECT_EQ(q.attention, f(8, 64));
  EXPECT_EQ(q.mlp, f(8, 64));
  EXPECT_EQ(q.embedding, f(8, 64));
  EXPECT_FALSE(q.floating || q.vortelPacked || q.loadedEmbedding);
  EXPECT_EQ(q.description(), "8");

  DecoderQuantization loaded;
  loaded.loadedEmbedding = Format::affine8;
  EXPECT_NE(loaded, DecoderQuantization::shipping);  // absent and present differ, even with equal formats
}

TEST(DecoderQuantizationTest, Grammar) {
  DecoderQuantization none;
  none.floating = true;
  const auto d = Format::affine8;
  struct Case {
    std::string text;
    std::optional<DecoderQuantization> value;
  } cases[] = {
      {"none", none},
      {"8", DecoderQuantization::shipping},
      {"4g128", value(f(4, 128), f(4, 128), f(4, 128))},
      {"4g64", value(f(4, 64), f(4, 64), f(4, 64))},
      {"mxfp4", value(f(4, 32, Mode::mxfp4), f(4, 32, Mode::mxfp4), f(4, 32, Mode::mxfp4))},
      {"", DecoderQuantization::shipping},
      {",,,", DecoderQuantization::shipping},
      {"attn=4", value(f(4, 64), d, d)},
      {"mlp=mxfp8", value(d, f(8, 32, Mode::mxfp8), d)},
      {"embed=3g32", value(d, d, f(3, 32))},
      {"attn=4g128,mlp=4g128,embed=8", value(f(4, 128), f(4, 128), d)},
      {"embed=6,attn=2g32", value(f(2, 32), d, f(6, 64))},
      {"attn=4,attn=6", value(f(6, 64), d, d)},  // the later piece wins
      {",attn=4,,mlp=5,", value(f(4, 64), f(5, 64), d)},
      {"attn==4", value(f(4, 64), d, d)},
      {"=attn=4=", value(f(4, 64), d, d)},
      {"emb=4", std::nullopt},
      {"attention=4", std::nullopt},
      {"Attn=4", std::nullopt},
      {" attn=4", std::nullopt},
      {"attn=4 ", std::nullopt},
      {"attn", std::nullopt},
      {"attn=", std::nullopt},
      {"attn=4=8", std::nullopt},
      {"attn=7", std::nullopt},
      {"attn=nvfp4", std::nullopt},
      {"attn=4,none", std::nullopt},
      {"none,embed=8", std::nullopt},
      {"8,attn=4", std::nullopt},
      {"NONE", std::nullopt},
      {"nvfp4", std::nullopt},
      {"VORTEL packed", std::nullopt},
      {"none,embed=8 at load", std::nullopt},
      {" 8", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = DecoderQuantization::parse(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << "'" << c.text << "'";
    if (got) {
      EXPECT_EQ(*got, *c.value) << "'" << c.text << "' gave " << fields(*got);
    }
  }
}

TEST(DecoderQuantizationTest, Description) {
  DecoderQuantization none;
  none.floating = true;
  none.attention = f(2, 32);  // ignored when floating
  DecoderQuantization vortel = none;
  vortel.vortelPacked = true;
  DecoderQuantization noneLoaded = none;
  noneLoaded.loadedEmbedding = Format::affine8;
  DecoderQuantization vortelLoaded = vortel;
  vortelLoaded.loadedEmbedding = f(4, 128);
  DecoderQuantization packedNotFloating = DecoderQuantization::shipping;
  packedNotFloating.vortelPacked = true;  // shown only for a floating decoder
  packedNotFloating.loadedEmbedding = f(4, 64);
  struct Case {
    DecoderQuantization value;
    std::string text;
  } cases[] = {
      {DecoderQuantization::shipping, "8"},
      {value(f(4, 128), f(4, 128), f(4, 128)), "4g128"},
      {value(f(4, 32, Mode::mxfp4), f(4, 32, Mode::mxfp4), f(4, 32, Mode::mxfp4)), "mxfp4"},
      {value(f(4, 64), Format::affine8, Format::affine8), "attn=4,mlp=8,embed=8"},
      {value(f(4, 128), f(4, 128), Format::affine8), "attn=4g128,mlp=4g128,embed=8"},
      {value(f(8, 32, Mode::mxfp8), f(4, 16, Mode::nvfp4), f(3, 32)), "attn=mxfp8,mlp=nvfp4,embed=3g32"},
      {none, "none"},
      {vortel, "VORTEL packed"},
      {noneLoaded, "none,embed=8 at load"},
      {vortelLoaded, "VORTEL packed,embed=4g128 at load"},
      {packedNotFloating, "8"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.description(), c.text);
}

TEST(DecoderQuantizationTest, DescriptionsParseBack) {
  const std::vector<Format> formats = {f(2, 32), f(3, 64), f(4, 128), f(5, 64), f(6, 32), f(8, 64), f(8, 128),
                                       f(4, 32, Mode::mxfp4), f(8, 32, Mode::mxfp8)};
  for (const auto& a : formats)
    for (const auto& m : formats)
      for (const auto& e : {formats[2], formats[5], formats[7]}) {
        const auto q = value(a, m, e);
        EXPECT_EQ(DecoderQuantization::parse(q.description()), q) << q.description();
      }
  DecoderQuantization none;
  none.floating = true;
  none.attention = f(4, 64);
  const auto back = DecoderQuantization::parse(none.description());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->floating);
  EXPECT_EQ(back->attention, Format::affine8);  // the formats return to their defaults
}

class DecoderQuantizationWeightsTest : public ::testing::Test {
 protected:
  // A weights file with the given metadata (none: no "__metadata__" at all).
  std::filesystem::path weights(const std::unordered_map<std::string, std::string>& metadata) {
    const auto path = dir_.path() / ("w" + std::to_string(count_++) + ".safetensors");
    mx::save_safetensors(path.string(), {{"w", mx::zeros({2, 2})}}, metadata);
    return path;
  }
  platform::testing::TempFolder dir_{"quantization-weights"};
  int count_ = 0;
};

TEST_F(DecoderQuantizationWeightsTest, ReadsTheRecordedFormat) {
  using Metadata = std::unordered_map<std::string, std::string>;
  struct Case {
    Metadata metadata;
    std::optional<Format> format;
  } cases[] = {
      {{{"bits", "4"}, {"group_size", "128"}, {"mode", "affine"}}, f(4, 128)},
      {{{"bits", "8"}, {"group_size", "64"}, {"mode", "affine"}, {"format", "mlx"}}, f(8, 64)},
      {{{"bits", "4"}, {"group_size", "32"}, {"mode", "mxfp4"}}, f(4, 32, Mode::mxfp4)},
      {{{"bits", "8"}, {"group_size", "32"}, {"mode", "mxfp8"}}, f(8, 32, Mode::mxfp8)},
      {{{"bits", "4"}, {"group_size", "16"}, {"mode", "nvfp4"}}, f(4, 16, Mode::nvfp4)},
      {{{"bits", "7"}, {"group_size", "+48"}, {"mode", "affine"}}, f(7, 48)},  // no range check
      {{{"bits", "4"}, {"group_size", "64"}}, std::nullopt},
      {{{"bits", "4"}, {"group_size", "64"}, {"mode", "Affine"}}, std::nullopt},
      {{{"bits", "4"}, {"group_size", "64"}, {"mode", "int4"}}, std::nullopt},
      {{{"bits", "4"}, {"group_size", "64"}, {"mode", ""}}, std::nullopt},
      {{{"group_size", "64"}, {"mode", "affine"}}, std::nullopt},
      {{{"bits", "4"}, {"mode", "affine"}}, std::nullopt},
      {{{"bits", "four"}, {"group_size", "64"}, {"mode", "affine"}}, std::nullopt},
      {{{"bits", "4"}, {"group_size", " 64"}, {"mode", "affine"}}, std::nullopt},
      {{{"bits", "4.0"}, {"group_size", "64"}, {"mode", "affine"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = DecoderQuantization::fromWeights(weights(c.metadata));
    std::string label;
    for (const auto& [k, v] : c.metadata) label += k + "=" + v + " ";
    ASSERT_EQ(got.has_value(), c.format.has_value()) << label;
    if (got) {
      EXPECT_EQ(*got, value(*c.format, *c.format, *c.format)) << label;
    }
  }
  EXPECT_FALSE(DecoderQuantization::fromWeights(dir_.path() / "missing.safetensors"));
}

TEST_F(DecoderQuantizationWeightsTest, MetadataMustBeTextToText) {
  // Written by hand: the array writer only writes text metadata.
  const auto write = [&](const std::string& json) {
    const auto path = dir_.path() / ("hand" + std::to_string(count_++) + ".safetensors");
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((json.size() >> (8 * i)) & 0xff);
    std::ofstream(path, std::ios::binary) << bytes << json;
    return path;
  };
  EXPECT_TRUE(DecoderQuantization::fromWeights(
      write(R"({"__metadata__":{"bits":"4","group_size":"64","mode":"affine"}})")));
  EXPECT_FALSE(
      DecoderQuantization::fromWeights(write(R"({"__metadata__":{"bits":4,"group_size":"64","mode":"affine"}})")));
  EXPECT_FALSE(DecoderQuantization::fromWeights(
      write(R"({"__metadata__":{"bits":"4","group_size":"64","mode":"affine","extra":null}})")));
  EXPECT_FALSE(DecoderQuantization::fromWeights(write(R"({"__metadata__":"bits=4"})")));
  EXPECT_FALSE(DecoderQuantization::fromWeights(write(R"([{"__metadata__":{}}])")));
}

// Widths that every group size divides: hidden 256, attention 4 · 64, MLP 512; 40 tokens, 2 layers.
const Qwen3DecoderConfig kTiny{256, 2, 4, 2, 64, 512, 40, 1e-6f, 10000.0f, true};

// A decoder with random weights (norms near 1) and non-zero research adapters.
std::shared_ptr<Qwen3Decoder> randomDecoder() {
  auto decoder = std::make_shared<Qwen3Decoder>(kTiny);
  mx::nn::ParameterList parameters;
  uint64_t seed = 100;
  for (const auto& [path, value] : decoder->flattened_parameters()) {
    const auto noise = mx::random::normal(value.shape(), mx::float32, 0.0f, 0.05f, mx::random::key(seed++));
    parameters.emplace_back(path, path.find("norm") != std::string::npos ? noise + 1.0f : noise);
  }
  decoder->update(parameters);
  return decoder;
}

std::shared_ptr<Qwen3Decoder> copyOf(const Qwen3Decoder& decoder) {
  auto copy = std::make_shared<Qwen3Decoder>(decoder.config);
  copy->update(decoder.flattened_parameters());
  return copy;
}

// The format of a quantized layer, or nothing for a dense one.
std::optional<Format> formatOf(const mx::nn::Module& layer) {
  if (const auto* q = dynamic_cast<const mx::nn::QuantizedLinear*>(&layer))
    return Format{q->bits(), q->group_size(), mx::quantization_mode(q->mode())};
  if (const auto* q = dynamic_cast<const mx::nn::QuantizedEmbedding*>(&layer))
    return Format{q->bits(), q->group_size(), mx::quantization_mode(q->mode())};
  return std::nullopt;
}

TEST(DecoderQuantizationApplyTest, QuantizesEachGroupWithItsFormat) {
  const auto reference = randomDecoder();
  const auto q = *DecoderQuantization::parse("attn=4g128,mlp=mxfp8,embed=3g32");
  auto decoder = copyOf(*reference);
  q.apply(*decoder);
  int attention = 0, mlp = 0, embedding = 0;
  for (const auto& [path, layer] : decoder->leaf_modules()) {
    std::optional<Format> want;
    if (path.find("self_attn.") != std::string::npos && path.ends_with("_proj")) {
      want = q.attention;
      ++attention;
    } else if (path.find("mlp.") != std::string::npos) {
      want = q.mlp;
      ++mlp;
    } else if (path == "embed_tokens") {
      want = q.embedding;
      ++embedding;
    }
    EXPECT_EQ(formatOf(*layer), want) << path;
  }
  EXPECT_EQ(attention, 8);
  EXPECT_EQ(mlp, 6);
  EXPECT_EQ(embedding, 1);
  // Norms and research adapters keep their arrays.
  const auto before = reference->flattened_parameters();
  const auto quantized = decoder->flattened_parameters();
  const std::map<std::string, mx::array> after(quantized.begin(), quantized.end());
  for (const auto& [path, value] : before) {
    if (path.find("norm") == std::string::npos && !path.starts_with("research_adapters.")) continue;
    ASSERT_TRUE(after.contains(path)) << path;
    EXPECT_TRUE(mx::array_equal(after.at(path), value).item<bool>()) << path;
  }
}

TEST(DecoderQuantizationApplyTest, FloatingChangesNothing) {
  auto q = *DecoderQuantization::parse("attn=2g32,mlp=mxfp4,embed=3g32");
  q.floating = true;
  q.loadedEmbedding = Format::affine8;
  const auto decoder = randomDecoder();
  const auto before = decoder->flattened_parameters();
  q.apply(*decoder);
  for (const auto& [path, layer] : decoder->leaf_modules()) EXPECT_FALSE(formatOf(*layer)) << path;
  const auto after = decoder->flattened_parameters();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].second.id(), before[i].second.id()) << before[i].first;
}

TEST(DecoderQuantizationApplyTest, UnsupportedFormatThrowsAndChangesNothing) {
  for (const auto& format : {f(7, 64), f(8, 48), f(4, 64, Mode::mxfp4), f(int64_t{1} << 32 | 8, 64)}) {
    const auto decoder = randomDecoder();
    const auto q = value(Format::affine8, Format::affine8, format);
    EXPECT_THROW(q.apply(*decoder), mx::Error) << format.description();
    for (const auto& [path, layer] : decoder->leaf_modules()) EXPECT_FALSE(formatOf(*layer)) << path;
  }
}

double relativeRMS(const mx::array& got, const mx::array& want) {
  const auto g = mx::astype(got, mx::float32).to_vector<float>(), w = mx::astype(want, mx::float32).to_vector<float>();
  double error = 0, scale = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    error += (double(g[i]) - w[i]) * (double(g[i]) - w[i]);
    scale += double(w[i]) * w[i];
  }
  return std::sqrt(error / scale);
}

TEST(DecoderQuantizationApplyTest, OutputsWithinEachFormatsError) {
  const auto reference = randomDecoder();
  const auto y = mx::random::normal({1, 6, 256}, mx::float32, 0.0f, 1.0f, mx::random::key(7));
  const auto ids = mx::array({3, 17, 39, 0}, {1, 4}, mx::int32);
  const auto& layer = *reference->layers()[1];
  const auto attentionWant = layer.attention()->causal(y), mlpWant = (*layer.mlpModule())(y),
             blockWant = layer.causal(y), embedWant = reference->embed(ids);
  // Bounds on the relative RMS error of an attention, MLP or embedding output over these normal weights.
  // Affine: 2.5 times the RMS rounding error of one weight, step / √12 with step = the expected range of a
  // group of normal values / (2^bits − 1). Floating formats: the same margin over their relative spacing.
  // mx's VNNI forms multiply 8-bit affine codes with x rounded to int8 per row and group, each
  // element to a step of max|x_g|/127 (about half the group's range / 127): an RMS error of its own,
  // independent of the weights', so the two add in quadrature under the same margin.
  const bool int8Inputs = mx::kernels::int8_products();
  const auto affine = [int8Inputs](int bits, int group) {
    const double range = group == 32 ? 4.13 : group == 64 ? 4.65 : 5.09;  // expected range of `group` normals, in σ
    const double weight = range / (std::sqrt(12.0) * ((1 << bits) - 1));
    const double input = bits == 8 && int8Inputs ? range / 2 / (std::sqrt(12.0) * 127) : 0.0;
    return 2.5 * std::sqrt(weight * weight + input * input);
  };
  struct Case {
    const char* text;
    double bound;
  } cases[] = {
      {"8", affine(8, 64)}, {"8g128", affine(8, 128)}, {"6", affine(6, 64)},  {"5g32", affine(5, 32)},
      {"4", affine(4, 64)}, {"4g32", affine(4, 32)},   {"3", affine(3, 64)},  {"2g32", affine(2, 32)},
      {"mxfp8", 0.08},      {"mxfp4", 0.3},
  };
  for (const auto& c : cases) {
    auto decoder = copyOf(*reference);
    DecoderQuantization::parse(c.text)->apply(*decoder);
    const auto& quantized = *decoder->layers()[1];
    const double errors[] = {relativeRMS(quantized.attention()->causal(y), attentionWant),
                             relativeRMS((*quantized.mlpModule())(y), mlpWant),
                             relativeRMS(decoder->embed(ids), embedWant),
                             relativeRMS(quantized.causal(y), blockWant)};
    std::printf("%-6s attention %.4f  mlp %.4f  embedding %.4f  block %.4f  (bound %.4f)\n", c.text, errors[0],
                errors[1], errors[2], errors[3], c.bound);
    for (const double e : errors) {
      EXPECT_GT(e, 0.0) << c.text;
      EXPECT_LT(e, c.bound) << c.text;
    }
  }
}

}  // namespace
}  // namespace tamsel::engine
