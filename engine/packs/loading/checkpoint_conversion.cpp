#include "engine/packs/loading/checkpoint_conversion.h"

#include <unistd.h>

#include <exception>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "engine/model/model_loading.h"
#include "engine/tokenizer/tokenizer_json.h"
#include "platform/base/file.h"

namespace tamsel::engine::packs {
namespace {

ConversionError fromLoad(const ModelLoadError& error) { return {error.step, error.where, error.message}; }

// The architecture name whose shapes are config's, or a refusal naming config.json.
std::expected<std::string, ConversionError> architectureOf(const CheckpointConfig& config,
                                                           const std::optional<std::string>& named,
                                                           const std::filesystem::path& file) {
  // The tying is no shape: a pack carries a head of its own when the checkpoint's differs.
  const auto matches = [&](const std::string& name, const CheckpointConfig& candidate) {
    const auto shapes = MLXPack::configurations({{"model_architecture", name}});
    if (!shapes) return false;
    Qwen3DecoderConfig decoder = candidate.decoder;
    decoder.tieWordEmbeddings = shapes->decoder.tieWordEmbeddings;
    return shapes->decoder == decoder && shapes->encoder == candidate.encoder;
  };
  const std::vector<std::string> candidates =
      named ? std::vector<std::string>{*named} : std::vector<std::string>{"qwen3-asr-0.6b", "qwen3-asr-1.7b"};
  for (const auto& name : candidates)
    if (matches(name, config)) return name;
  // A file without a rotary base has its class's default (transformers 5's: 10000), not the published
  // models' 1000000: named, since a pack of those shapes would compute another function from the weights.
  if (!config.rotaryBaseGiven)
    for (const auto& name : candidates) {
      const auto shapes = MLXPack::configurations({{"model_architecture", name}});
      CheckpointConfig based = config;
      if (shapes) based.decoder.ropeTheta = shapes->decoder.ropeTheta;
      if (!shapes || !matches(name, based)) continue;
      return std::unexpected(ConversionError{
          "check shapes", file,
          config.textPath() + (config.native ? ".rope_parameters" : "") + ".rope_theta is absent, so its class computes with " +
              std::to_string(std::int64_t(config.decoder.ropeTheta)) + ", and the pack architecture " + name + " with " +
              std::to_string(std::int64_t(based.decoder.ropeTheta)) + " (every shape is its own); write the base the " +
              "weights were trained with"});
    }
  if (named)
    return std::unexpected(ConversionError{"check shapes", file, "the shapes are not those of the pack architecture " + *named});
  const auto& d = config.decoder;
  return std::unexpected(ConversionError{
      "check shapes", file,
      "the shapes (hidden_size " + std::to_string(d.hiddenSize) + ", " + std::to_string(d.nLayers) +
          " layers, audio d_model " + std::to_string(config.encoder.dModel) +
          ") are neither the published 0.6B's nor the 1.7B's, the pack format's architectures"});
}

// The vocabulary and merges of a folder that holds only tokenizer.json (the transformers-native form),
// written as vocab.json and merges.txt into `folder`.
std::expected<void, ConversionError> splitTokenizer(const std::filesystem::path& tokenizer, const std::filesystem::path& folder) {
  const auto read = readTokenizerJSON(tokenizer);
  if (!read) return std::unexpected(ConversionError{"read vocabulary", tokenizer, read.error()});
  nlohmann::json vocab = nlohmann::json::object();
  for (const auto& [token, id] : read->vocab) vocab[token] = id;
  std::string merges = "#version: 0.2\n";
  for (const auto& merge : read->merges) merges += merge + "\n";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::ofstream(folder / "vocab.json") << vocab.dump();
  std::ofstream(folder / "merges.txt") << merges;
  if (!std::filesystem::is_regular_file(folder / "merges.txt", error))
    return std::unexpected(ConversionError{"write pack", folder, "the vocabulary could not be written"});
  return {};
}

}  // namespace

std::expected<void, ConversionError> convertCheckpoint(const std::filesystem::path& checkpoint,
                                                       const std::filesystem::path& out,
                                                       const ConversionOptions& options) {
  std::error_code error;
  if (std::filesystem::exists(out, error))
    return std::unexpected(ConversionError{"write pack", out, "already exists"});
  auto config = readCheckpointConfig(checkpoint);
  if (!config) return std::unexpected(fromLoad(config.error()));
  const auto file = checkpoint / "config.json";
  auto architecture = architectureOf(*config, options.architecture, file);
  if (!architecture) return std::unexpected(std::move(architecture.error()));
  if (auto fits = checkQuantizedWidths(*config, options.decoderQuant, options.encoderQuant, file); !fits)
    return std::unexpected(fromLoad(fits.error()));
  auto vocab = checkpoint / "vocab.json";
  auto merges = checkpoint / "merges.txt";
  const auto tokenizer = checkpoint / "tokenizer.json";
  const auto words = out.parent_path() / ("." + out.filename().string() + ".vocabulary-" + std::to_string(::getpid()));
  std::filesystem::remove_all(words, error);
  const struct Cleanup {
    std::filesystem::path folder;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } cleanup{words};
  if (!std::filesystem::is_regular_file(vocab, error)) {
    if (!std::filesystem::is_regular_file(tokenizer, error))
      return std::unexpected(ConversionError{"read vocabulary", vocab, "missing (and no tokenizer.json beside it)"});
    if (auto split = splitTokenizer(tokenizer, words); !split) return std::unexpected(std::move(split.error()));
    vocab = words / "vocab.json";
    merges = words / "merges.txt";
  }

  // The cache is unused: a pack's loader builds its own. The loaded decoder has a head of its own only
  // when the files' untied head differs from the embedding; the pack then carries it ("decoder.lm_head.").
  auto model = loadModel(checkpoint, config->decoder, config->encoder, RingLayout(1, 1, 1, 0, 1));
  if (!model) return std::unexpected(fromLoad(model.error()));
  try {
    options.decoderQuant.apply(*model->decoder);
    if (const auto& format = options.encoderQuant)
      mx::nn::quantize(*model->encoder,
                       mx::nn::QuantizationSpec{int(format->groupSize), int(format->bits),
                                                std::string(mx::quantization_mode_name(format->mode))},
                       [](const std::string&, const mx::nn::Module& m) {
                         return dynamic_cast<const mx::nn::Linear*>(&m) != nullptr;
                       });
  } catch (const std::exception& failure) {
    return std::unexpected(ConversionError{"quantize", checkpoint, failure.what()});
  }

  // Written beside the destination and renamed once whole.
  const auto partial = out.parent_path() / ("." + out.filename().string() + ".partial-" + std::to_string(::getpid()));
  std::filesystem::remove_all(partial, error);
  MLXPack::Metadata metadata = options.metadata;
  metadata["model_architecture"] = *architecture;
  const auto fail = [&](ConversionError failure) {
    std::error_code ignored;
    std::filesystem::remove_all(partial, ignored);
    return std::unexpected(std::move(failure));
  };
  if (auto written = MLXPack::write(partial, *model->decoder, *model->encoder, options.decoderQuant,
                                    options.encoderQuant, std::nullopt, vocab, metadata);
      !written)
    return fail({"write pack", out, describe(written.error())});
  if (std::filesystem::is_regular_file(merges, error)) {
    std::filesystem::copy_file(std::filesystem::canonical(merges, error), partial / "merges.txt", error);
    if (error) return fail({"write pack", partial / "merges.txt", error.message()});
  }
  std::filesystem::rename(partial, out, error);
  if (error) return fail({"write pack", out, error.message()});
  return {};
}

}  // namespace tamsel::engine::packs
