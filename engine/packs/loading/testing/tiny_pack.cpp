#include "engine/packs/loading/testing/tiny_pack.h"

#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/packs/loading/test_architectures.h"
#include "engine/vortel/tests/vortel_fixture.h"
#include "platform/os/crypto.h"

namespace tamsel::engine::packs::testing {

namespace {

using Tensors = std::unordered_map<std::string, mx::array>;

// Random values of a trained model's magnitude in every parameter (norm weights near 1).
void randomize(mx::nn::Module& module, uint64_t seed) {
  mx::nn::ParameterList values;
  for (const auto& [path, value] : module.flattened_parameters()) {
    const auto key = mx::random::key(seed++);
    const bool norm = path.find("norm") != std::string::npos || path.starts_with("ln_");
    auto random = mx::random::normal(value.shape(), mx::float32, norm ? 1.0f : 0.0f, 0.05f, key);
    values.emplace_back(path, mx::astype(random, value.dtype()));
  }
  module.update(values, mx::nn::Verify::all);
}

void collect(const mx::nn::Module& module, const std::string& prefix, Tensors& into) {
  for (const auto& [path, value] : module.flattened_parameters()) into.insert_or_assign(prefix + path, value);
}

DecoderQuantization::Format format(const std::string& text) {
  const auto f = DecoderQuantization::Format::parse(text);
  if (!f) throw std::invalid_argument("tiny pack: quantization " + text);
  return *f;
}

// The decoder's projections and embedding as random packed Vortel sets, with their digest table.
void vortelDecoder(const mx::nn::Module& decoder, Tensors& tensors, MLXPack::Metadata& metadata, uint64_t seed) {
  std::map<std::string, std::string> hashes;
  for (const auto& [path, value] : decoder.flattened_parameters()) {
    const std::string base = path.substr(0, path.rfind('.'));
    const bool projection = path.ends_with("_proj.weight") && base.find("research") == std::string::npos;
    if (!(projection || path == "embed_tokens.weight")) continue;
    tensors.erase("decoder." + path);
    const auto packed = engine::testing::randomPacked(value.shape(0), value.shape(1), seed++);
    VortelTower tower;
    engine::testing::addPacked(tower, base, packed);
    for (auto& [k, v] : tower) tensors.insert_or_assign("decoder." + k, v);
    hashes[path] = VortelDecoderWeights::digest(engine::testing::hostReconstruction(packed).bits);
  }
  std::string json = "{";
  for (const auto& [k, v] : hashes) json += (json.size() > 1 ? "," : "") + ("\"" + k + "\":\"" + v + "\"");
  metadata["vortel_projection_sha256"] = json + "}";
  metadata["decoder_storage"] = std::string(MLXPack::vortelStorage);
}

}  // namespace

const MLXPack::Configurations& tinyShapes() {
  static const MLXPack::Configurations shapes = [] {
    const MLXPack::Configurations c{Qwen3DecoderConfig{256, 2, 4, 2, 128, 512, 128, 1e-6f, 1'000'000.0f, true},
                                    AudioEncoderConfig{128, 256, 4, 1, 256, 16, 256, 50, 800}};
    MLXPack::testing::addArchitecture(std::string(tinyArchitecture), c);
    return c;
  }();
  return shapes;
}

TinyPackWeights tinyPackWeights(const TinyPack& pack) {
  MLXPack::Configurations shapes = tinyShapes();
  if (pack.architecture != tinyArchitecture) {
    auto named = MLXPack::configurations({{"model_architecture", pack.architecture}});
    if (!named) throw std::invalid_argument("tiny pack: " + named.error().description());
    shapes = *named;
  }
  TinyPackWeights result;
  auto& tensors = result.file.arrays;
  auto& metadata = result.file.metadata;

  Qwen3Decoder decoder(shapes.decoder);
  randomize(decoder, pack.seed);
  collect(decoder, "decoder.", result.dense);
  const auto decoderQuant = DecoderQuantization::parse(pack.decoderQuant);
  if (!decoderQuant) throw std::invalid_argument("tiny pack: decoder_quant " + pack.decoderQuant);
  decoderQuant->apply(decoder);
  collect(decoder, "decoder.", tensors);
  if (pack.vortelDecoder) vortelDecoder(decoder, tensors, metadata, pack.seed + 1000);

  Qwen3AudioEncoder encoder(shapes.encoder);
  randomize(encoder, pack.seed + 2000);
  collect(encoder, "encoder.", result.dense);
  if (pack.encoderQuant != "none")
    mx::nn::quantize(encoder, mx::nn::QuantizationSpec{int(format(pack.encoderQuant).groupSize), int(format(pack.encoderQuant).bits),
                                                       mx::quantization_mode_name(format(pack.encoderQuant).mode)},
                     [](const std::string&, const mx::nn::Module& m) { return dynamic_cast<const mx::nn::Linear*>(&m) != nullptr; });
  collect(encoder, "encoder.", tensors);

  if (pack.draft) {
    tensors.insert_or_assign("draft.fc.weight", mx::random::normal({64, 256}, mx::float32, 0.0f, 0.05f, mx::random::key(pack.seed + 3000)));
    tensors.insert_or_assign("draft.fc.bias", mx::zeros({64}, mx::float32));
  }
  metadata["format"] = std::string(MLXPack::format);
  metadata["model_architecture"] = pack.architecture;
  metadata["decoder_quant"] = pack.decoderQuant;
  metadata["encoder_quant"] = pack.encoderQuant;
  for (const auto& [k, v] : pack.metadata) metadata[k] = v;
  return result;
}

TinyPackWeights writeTinyPack(const std::filesystem::path& dir, const TinyPack& pack) {
  auto weights = tinyPackWeights(pack);
  std::filesystem::create_directories(dir);
  if (auto written = AlignedSafetensors::write(weights.file.arrays, weights.file.metadata, dir / MLXPack::weightsFile); !written)
    throw std::runtime_error(written.error().description());
  std::ofstream(dir / MLXPack::vocabFile) << R"({"a":0,"b":1,"ab":2})";
  return weights;
}

ChunkedPack::Layout chunkFile(const std::filesystem::path& dir, const std::string& file, int64_t chunkBytes) {
  const auto path = dir / file;
  const auto store = ChunkedPack::store(dir);
  std::filesystem::create_directories(store);
  ChunkedPack::Layout layout{std::string(ChunkedPack::format), {"test", 16384, 65536, 262144, 1, 16384}, {}};
  ChunkedPack::Layout::File entry{file, int64_t(std::filesystem::file_size(path)), "", {}};
  // Read piece by piece: bench packs are larger than is worth holding twice.
  std::ifstream in(path, std::ios::binary);
  platform::SHA256 whole;
  std::vector<uint8_t> piece(static_cast<size_t>(chunkBytes));
  for (int64_t offset = 0; offset < entry.size; offset += chunkBytes) {
    const auto length = std::min<int64_t>(chunkBytes, entry.size - offset);
    in.read(reinterpret_cast<char*>(piece.data()), length);
    const std::span<const uint8_t> bytes(piece.data(), size_t(length));
    whole.update(bytes);
    const auto name = platform::hexText(platform::sha256(bytes));
    std::ofstream(store / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), length);
    entry.chunks.push_back({offset, length, name});
  }
  const auto digest = whole.finish();
  entry.sha256 = platform::hexText(digest);
  layout.files.push_back(std::move(entry));
  in.close();
  std::filesystem::remove(path);
  std::ofstream(dir / ChunkedPack::layoutFile) << layout.encode();
  return layout;
}

}  // namespace tamsel::engine::packs::testing
