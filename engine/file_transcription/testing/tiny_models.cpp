#include "engine/file_transcription/testing/tiny_models.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/file_transcription/checkpoint_shapes.h"
#include "engine/offline/tests/tiny_aligner.h"
#include "engine/pack_format/aligned_safetensors.h"
#include "engine/packs/loading/test_architectures.h"
#include "engine/tokenizer/byte_level_alphabet.h"
#include "mx/mx.h"
#include "mx/testing/random_parameters.h"

#include <nlohmann/json.hpp>

namespace tamsel::engine::FileTranscription::testing {
namespace {

constexpr const char* kArchitecture = "tamsel-test-file-transcription";

const MLXPack::Configurations& shapes() {
  static const MLXPack::Configurations c{Qwen3DecoderConfig{64, 2, 4, 2, 16, 128, 151936, 1e-6f, 1'000'000.0f, true},
                                         AudioEncoderConfig{128, 64, 4, 1, 128, 16, 64, 50, 800}};
  return c;
}

// A piece's text in the byte-level alphabet.
std::string alphabetText(std::string_view bytes) {
  std::string out;
  for (const unsigned char b : bytes) {
    const char32_t c = byteLevelAlphabet().encode[b];
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A distinct piece of punctuation only (no aligner units) for each n: n in base 8 over ",.;:!?-~".
std::string punctuation(int n) {
  std::string out;
  do {
    out += ",.;:!?-~"[n % 8];
    n /= 8;
  } while (n > 0);
  return out;
}

}  // namespace

void useTinyShapes() {
  MLXPack::testing::addArchitecture(kArchitecture, shapes());
  useTranscriberCheckpointShapes(TranscriberCheckpointShapes{shapes().decoder, shapes().encoder});
  engine::testing::useAlignerPresets(engine::testing::tinyAlignerPresets());
}

// The towers' tensors by their names in a pack (decoder., encoder.).
std::unordered_map<std::string, mx::array> transcriberTensors(const TinyTranscriberPack& pack) {
  Qwen3Decoder decoder(shapes().decoder);
  Qwen3AudioEncoder encoder(shapes().encoder);
  mx::testing::randomize(decoder, pack.seed);
  mx::testing::randomize(encoder, pack.seed + 1000);
  std::unordered_map<std::string, mx::array> tensors;
  for (auto& [path, array] : decoder.flattened_parameters()) tensors.insert_or_assign("decoder." + path, array);
  for (auto& [path, array] : encoder.flattened_parameters()) tensors.insert_or_assign("encoder." + path, array);
  // The tied head scores a token by its embedding row: a longer end-of-turn row wins more often.
  const std::string embedding = "decoder.embed_tokens.weight";
  mx::array table = mx::astype(tensors.at(embedding), mx::float32);
  mx::eval(table);
  std::vector<float> values(table.data<float>(), table.data<float>() + table.size());
  const auto width = std::size_t(shapes().decoder.hiddenSize);
  for (std::size_t i = 0; i < width; ++i) values[151645 * width + i] *= pack.endBias;
  tensors.insert_or_assign(embedding, mx::array(values.begin(), table.shape(), mx::float32));
  return tensors;
}

void writeTranscriberPack(const std::filesystem::path& dir, const TinyTranscriberPack& pack) {
  useTinyShapes();
  std::filesystem::create_directories(dir);
  const auto tensors = transcriberTensors(pack);
  const MLXPack::Metadata metadata{{"model_architecture", kArchitecture},
                                   {"format", std::string(MLXPack::format)},
                                   {"decoder_quant", "none"},
                                   {"encoder_quant", "none"}};
  if (!AlignedSafetensors::write(tensors, metadata, dir / MLXPack::weightsFile))
    throw std::runtime_error("cannot write the tiny transcription pack");

  writeVocabulary(dir);
}

void writeTranscriberCheckpoint(const std::filesystem::path& dir, const TinyTranscriberPack& pack) {
  useTinyShapes();
  std::filesystem::create_directories(dir);
  std::unordered_map<std::string, mx::array> published;
  for (const auto& [name, value] : transcriberTensors(pack)) {
    if (name.starts_with("decoder.research_adapters")) continue;  // no published checkpoint has them
    if (name.starts_with("decoder.")) {
      published.insert_or_assign("thinker.model." + name.substr(8), value);
    } else {
      // Convolution kernels in the published [out, in, kh, kw] layout.
      const bool kernel = name.find("conv2d") != std::string::npos && name.ends_with(".weight") && value.ndim() == 4;
      published.insert_or_assign("thinker.audio_tower." + name.substr(8), kernel ? mx::transpose(value, {0, 3, 1, 2}) : value);
    }
  }
  mx::save_safetensors((dir / "model.safetensors").string(), published);
  std::ofstream(dir / "config.json") << "{}";
  writeVocabulary(dir);
}

void writeVocabulary(const std::filesystem::path& dir) {
  std::ofstream vocab(dir / MLXPack::vocabFile);
  vocab << "{";
  for (int id = 0; id < 151643; ++id) {
    const std::string piece = id % 7 == 0 ? punctuation(id / 7) : id % 3 == 0 ? std::to_string(id) : " w" + std::to_string(id);
    vocab << (id ? "," : "") << "\"" << alphabetText(piece) << "\":" << id;
  }
  vocab << "}";
}

namespace {

// The tiny towers whose head scores above zero only in its first 250 classes (0 ... 19.92 s), so that
// words land inside a 20 s window and the cursor moves as with speech.
engine::testing::TinyAlignerTowers earlyStampTowers(std::uint64_t seed) {
  useTinyShapes();
  auto towers = engine::testing::tinyAlignerTowers(seed);
  mx::array head = mx::astype(towers.head->weight(), mx::float32);
  mx::eval(head);
  std::vector<float> rows(head.data<float>(), head.data<float>() + head.size());
  const auto width = std::size_t(head.shape(1));
  std::fill(rows.begin() + std::ptrdiff_t(250 * width), rows.end(), 0.0f);
  towers.head->set_parameter("weight", mx::array(rows.begin(), head.shape(), mx::float32));
  return towers;
}

}  // namespace

void writeAlignerPack(const std::filesystem::path& dir, std::uint64_t seed) {
  const std::filesystem::path tokenizer = dir.parent_path() / (dir.filename().string() + "-tokenizer");
  engine::testing::writeByteTokenizer(tokenizer);
  auto bpe = ByteLevelBPE::load(tokenizer);
  if (!bpe) throw std::runtime_error(bpe.error().description());
  const auto towers = earlyStampTowers(seed);
  const ForcedAligner aligner(towers.decoder, towers.encoder, towers.head, std::move(*bpe), mx::float32);
  if (auto written = aligner.exportPack(dir, tokenizer); !written) throw std::runtime_error(written.error());
}

void writeAlignerCheckpoint(const std::filesystem::path& dir, std::uint64_t seed) {
  std::unordered_map<std::string, mx::array> tensors;
  for (auto& [name, value] : engine::testing::checkpointTensors(earlyStampTowers(seed)))
    tensors.insert_or_assign(name, mx::astype(value, mx::bfloat16));
  engine::testing::writeCheckpoint(dir, tensors);
  // The published model's configuration as the official classes read it: the thinker's model type names
  // the forced aligner (its head then has classify_num outputs), the markers' id and step are the
  // model's; the towers' widths are the tiny presets'.
  const auto presets = engine::testing::tinyAlignerPresets();
  nlohmann::json config = {
      {"architectures", {"Qwen3ASRForConditionalGeneration"}},
      {"model_type", "qwen3_asr"},
      {"timestamp_token_id", ForcedAligner::kTimestamp},
      {"timestamp_segment_time", ForcedAligner::timestampStepMs},
      {"thinker_config",
       {{"model_type", "qwen3_forced_aligner"},
        {"classify_num", ForcedAligner::timestampClasses},
        {"audio_token_id", ForcedAligner::kAudioPad},
        {"audio_start_token_id", ForcedAligner::kAudioStart},
        {"text_config",
         {{"hidden_size", presets.decoder.hiddenSize},
          {"num_hidden_layers", presets.decoder.nLayers},
          {"num_attention_heads", presets.decoder.nHeads},
          {"num_key_value_heads", presets.decoder.nKVHeads},
          {"head_dim", presets.decoder.headDim},
          {"intermediate_size", presets.decoder.intermediateSize},
          {"vocab_size", presets.decoder.vocabSize},
          {"tie_word_embeddings", false},
          {"rope_theta", presets.decoder.ropeTheta},
          {"rope_scaling", {{"rope_type", "default"}, {"mrope_section", {presets.decoder.headDim / 2}}, {"interleaved", true}}}}},
        {"audio_config",
         {{"num_mel_bins", presets.encoder.melBins},
          {"d_model", presets.encoder.dModel},
          {"encoder_attention_heads", presets.encoder.nHeads},
          {"encoder_layers", presets.encoder.nLayers},
          {"encoder_ffn_dim", presets.encoder.ffnDim},
          {"downsample_hidden_size", presets.encoder.dsHiddenSize},
          {"output_dim", presets.encoder.outputDim},
          {"n_window", presets.encoder.nWindow},
          {"n_window_infer", presets.encoder.nWindowInfer}}}}}};
  std::ofstream(dir / "config.json") << config.dump(2);
}

}  // namespace tamsel::engine::FileTranscription::testing
