#include "engine/packs/loading/mlx_pack.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/ring_kv_cache.h"
#include "engine/decoder/ring_layout.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/model/vortel_execution.h"
#include "platform/base/file.h"
#include "platform/base/private_files.h"
#include "engine/pack_format/chunked_pack.h"
#include "engine/packs/loading/test_architectures.h"
#include "engine/vortel/vortel_decoder_weights.h"
#include "engine/vortel/vortel_joint.h"
#include "platform/os/json.h"

namespace tamsel::engine::MLXPack {

namespace {

using Format = DecoderQuantization::Format;
using Group = std::unordered_map<std::string, mx::array>;

constexpr std::string_view defaultArchitecture = "qwen3-asr-1.7b";

std::unexpected<PackError> failure(std::string text) { return std::unexpected(PackError(Failure::format(std::move(text)))); }

// Shapes that tests add; the two real names are answered before the table is looked at.
struct TestArchitectures {
  std::mutex lock;
  std::map<std::string, Configurations, std::less<>> shapes;
};
TestArchitectures& testArchitectures() {
  static TestArchitectures table;
  return table;
}

std::optional<std::string> value(const Metadata& metadata, const std::string& key) {
  const auto found = metadata.find(key);
  if (found == metadata.end()) return std::nullopt;
  return found->second;
}

// The module quantizer's spec of a format (its fields are ints: larger values are no format of ours).
mx::nn::QuantizationSpec spec(const Format& format) {
  return {static_cast<int>(format.groupSize), static_cast<int>(format.bits), mx::quantization_mode_name(format.mode)};
}

void quantizeLinears(mx::nn::Module& module, const Format& format) {
  mx::nn::quantize(module, spec(format),
                   [](const std::string&, const mx::nn::Module& m) { return dynamic_cast<const mx::nn::Linear*>(&m); });
}

void evalParameters(const mx::nn::Module& module) {
  std::vector<mx::array> arrays;
  for (auto& [path, array] : module.flattened_parameters()) arrays.push_back(array);
  mx::eval(arrays);
}

// Sets every parameter from the group: no key unused, none unset, every shape equal. Keys in sorted
// order so that a refusal names the same key on every run.
void setParameters(mx::nn::Module& module, const Group& group) {
  mx::nn::ParameterList parameters(group.begin(), group.end());
  std::ranges::sort(parameters, {}, &std::pair<std::string, mx::array>::first);
  module.update(parameters, mx::nn::Verify::all);
}

// The pieces of a chunk-served weights file, or nothing when the folder has no layout listing it.
std::expected<std::optional<std::vector<std::filesystem::path>>, PackError> weightChunks(const std::filesystem::path& dir) {
  auto layout = ChunkedPack::layout(dir);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (!*layout) return std::nullopt;
  const auto* file = (*layout)->file(weightsFile);
  if (!file || file->chunks.empty()) return std::nullopt;
  std::vector<std::filesystem::path> files;
  const auto store = ChunkedPack::store(dir);
  for (const auto& chunk : file->chunks) {
    auto url = ChunkedPack::chunkURL(chunk.sha256, store);
    if (!url) return std::unexpected(ChunkedPack::Failure::layout(file->path + ": " + url.error().message));
    files.push_back(std::move(*url));
  }
  return files;
}

std::string text(const nlohmann::json& object, const char* key, const std::filesystem::path& path) {
  if (!object.contains(key)) return {};
  if (!object[key].is_string()) throw std::runtime_error(path.string() + ": " + key + " is not a string");
  return object[key].get<std::string>();
}

}  // namespace

std::string_view name(VortelExecution execution) {
  switch (execution) {
    case VortelExecution::expanded: return "expanded";
    case VortelExecution::packed: return "packed";
    case VortelExecution::affine: return "affine";
  }
  return "expanded";
}

std::optional<VortelExecution> parseVortelExecution(std::string_view text) {
  for (const auto e : {VortelExecution::expanded, VortelExecution::packed, VortelExecution::affine})
    if (name(e) == text) return e;
  return std::nullopt;
}

void testing::addArchitecture(const std::string& architecture, const Configurations& shapes) {
  if (architecture == "qwen3-asr-1.7b" || architecture == "qwen3-asr-0.6b") return;
  auto& table = testArchitectures();
  const std::lock_guard guard(table.lock);
  table.shapes.insert_or_assign(architecture, shapes);
}

std::expected<Configurations, Failure> configurations(const Metadata& metadata) {
  const auto architecture = value(metadata, "model_architecture").value_or(std::string(defaultArchitecture));
  if (architecture == "qwen3-asr-1.7b")
    return Configurations{Qwen3DecoderConfig::qwen3ASR_1_7B, AudioEncoderConfig::qwen3ASR};
  if (architecture == "qwen3-asr-0.6b")
    return Configurations{Qwen3DecoderConfig::qwen3ASR_0_6B, AudioEncoderConfig::qwen3ASR_0_6B};
  auto& table = testArchitectures();
  const std::lock_guard guard(table.lock);
  if (const auto found = table.shapes.find(architecture); found != table.shapes.end()) return found->second;
  return std::unexpected(Failure::format("Unsupported model_architecture: " + architecture));
}

std::expected<std::pair<DecoderQuantization, std::optional<Format>>, Failure> quantization(
    const Metadata& metadata, const std::filesystem::path& weights) {
  const std::string path = weights.string();
  const auto tag = value(metadata, "format");
  if (tag != format)
    return std::unexpected(Failure::format(path + ": format " + tag.value_or("none") + ", expected " + std::string(format)));
  const auto decoderText = value(metadata, "decoder_quant");
  const auto decoder = decoderText ? DecoderQuantization::parse(*decoderText) : std::nullopt;
  if (!decoder) return std::unexpected(Failure::format(path + ": decoder_quant " + decoderText.value_or("missing")));
  const auto encoderText = value(metadata, "encoder_quant");
  if (!encoderText) return std::unexpected(Failure::format(path + ": encoder_quant missing"));
  if (*encoderText == "none") return std::pair{*decoder, std::optional<Format>()};
  const auto encoder = Format::parse(*encoderText);
  if (!encoder) return std::unexpected(Failure::format(path + ": encoder_quant " + *encoderText));
  return std::pair{*decoder, std::optional<Format>(*encoder)};
}

std::expected<LoadConfig, PackError> LoadConfig::read(const std::filesystem::path& dir) {
  const auto path = dir / loadConfigFile;
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return LoadConfig{};
  const auto bytes = platform::readFileBytes(path, platform::file_limits::document);
  if (!bytes) return std::unexpected(ServiceError{bytes.error().description()});
  auto parsed = platform::parseJSON(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed) return std::unexpected(ServiceError{path.string() + ": " + parsed.error().description()});
  if (!parsed->is_object()) return std::unexpected(ServiceError{path.string() + ": not a JSON object"});
  std::string execution, embedding, encoder;
  bool hasExecution, hasEmbedding, hasEncoder;
  try {
    hasExecution = parsed->contains("decoder_execution"), hasEmbedding = parsed->contains("embedding_quant"),
    hasEncoder = parsed->contains("encoder_quant");
    execution = text(*parsed, "decoder_execution", path);
    embedding = text(*parsed, "embedding_quant", path);
    encoder = text(*parsed, "encoder_quant", path);
  } catch (const std::exception& e) {
    return std::unexpected(ServiceError{e.what()});
  }
  LoadConfig config;
  if (hasExecution && !(config.execution = parseVortelExecution(execution)))
    return failure(path.string() + ": decoder_execution " + execution);
  if (hasEmbedding && !(config.embedding = Format::parse(embedding)))
    return failure(path.string() + ": embedding_quant " + embedding);
  if (hasEncoder && !(config.encoder = Format::parse(encoder)))
    return failure(path.string() + ": encoder_quant " + encoder);
  return config;
}

std::expected<Header, PackError> header(const std::filesystem::path& dir) {
  auto weights = dir / weightsFile;
  std::optional<AlignedSafetensors::Header> object;
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(weights, error))) {
    object = AlignedSafetensors::header(weights);
  } else {
    auto chunks = weightChunks(dir);
    if (!chunks) return std::unexpected(std::move(chunks.error()));
    if (*chunks) {
      weights = (*chunks)->front();
      object = AlignedSafetensors::header(**chunks);
    }
  }
  if (!object) return failure(weights.string() + ": no safetensors header");

  Header result;
  if (const auto found = object->find("__metadata__"); found != object->end() && found->second.is_object() &&
                                                       std::ranges::all_of(found->second, [](const nlohmann::json& v) { return v.is_string(); }))
    for (const auto& [k, v] : found->second.items()) result.metadata.emplace(k, v.get<std::string>());
  auto quant = quantization(result.metadata, weights);
  if (!quant) return std::unexpected(std::move(quant.error()));
  result.decoderQuant = quant->first;
  result.encoderQuant = quant->second;
  result.hasDraftHead = std::ranges::any_of(*object, [](const auto& member) { return member.first.starts_with("draft."); });
  return result;
}

std::expected<Contents, PackError> load(const std::filesystem::path& dir) {
  const auto W = dir / weightsFile;
  auto file = ChunkedPack::loadAligned(weightsFile, dir);
  if (!file) return std::unexpected(std::move(file.error()));
  auto quant = quantization(file->metadata, W);
  if (!quant) return std::unexpected(std::move(quant.error()));
  auto [decoderQuant, storedEncoderQuant] = *quant;
  auto options = LoadConfig::read(dir);
  if (!options) return std::unexpected(std::move(options.error()));
  const auto& metadata = file->metadata;
  const auto decoderStorage = value(metadata, "decoder_storage");
  const auto encoderStorage = value(metadata, "encoder_storage");

  if (options->embedding && !decoderQuant.floating)
    return failure("load-config.json: embedding_quant needs a floating decoder; this one is " + decoderQuant.description());
  if (options->execution && decoderStorage != vortelStorage)
    return failure("load-config.json: decoder_execution on a decoder not stored as VORTEL codes");
  if (options->encoder && storedEncoderQuant)
    return failure("load-config.json: encoder_quant on an encoder stored " + storedEncoderQuant->description());

  Group decoderGroup, encoderGroup, draft;
  for (auto& [key, array] : file->arrays) {
    const auto dot = key.find('.');
    const auto prefix = dot == std::string::npos ? std::string_view() : std::string_view(key).substr(0, dot);
    Group* group = prefix == "decoder" ? &decoderGroup : prefix == "encoder" ? &encoderGroup : prefix == "draft" ? &draft : nullptr;
    if (!group) return failure(W.string() + ": tensor " + key + " outside decoder./encoder./draft.");
    group->insert_or_assign(key.substr(dot + 1), std::move(array));
  }
  file->arrays.clear();

  auto shapes = configurations(metadata);
  if (!shapes) return std::unexpected(std::move(shapes.error()));
  const auto execution = vortelExecutionForced || !options->execution ? vortelExecution : *options->execution;

  try {
    // The modules are built over placeholders: every parameter is then set from the mapped file.
    const mx::nn::PlaceholderParameters placeholders;
    auto decoder = std::make_shared<Qwen3Decoder>(shapes->decoder);
    if (decoderStorage == vortelStorage) {
      if (!decoderQuant.floating) return failure("VORTEL trial weights must remain unquantized after reconstruction");
      switch (execution) {
        case VortelExecution::expanded: {
          auto expanded = VortelDecoderWeights::expand(decoderGroup, metadata, "vortel_projection_sha256", "decoder.");
          if (!expanded) return std::unexpected(std::move(expanded.error()));
          decoderGroup = std::move(*expanded);
          decoderQuant.vortelPacked = false;
          break;
        }
        case VortelExecution::packed: {
          if (auto used = usePackedVortelEmbedding(*decoder, decoderGroup); !used) return std::unexpected(std::move(used.error()));
          if (auto used = usePackedVortelProjections(*decoder, decoderGroup); !used)
            return std::unexpected(std::move(used.error()));
          decoderQuant.vortelPacked = true;
          break;
        }
        case VortelExecution::affine: {
          decoderQuant = *DecoderQuantization::parse("4g128");
          if (auto folded = VortelJoint::foldAffine(decoderGroup, {}, "decoder."); !folded)
            return std::unexpected(std::move(folded.error()));
          break;
        }
      }
    } else if (decoderStorage && *decoderStorage != "native") {
      return failure("Unsupported decoder_storage: " + *decoderStorage);
    }
    // A head of its own (a checkpoint whose head is not its embedding); packs without one tie it.
    if (decoderGroup.contains("lm_head.weight")) decoder->useUntiedHead();
    decoderQuant.apply(*decoder);
    setParameters(*decoder, decoderGroup);
    decoderGroup.clear();
    if (options->embedding) {
      const auto embeddingSpec = spec(*options->embedding);
      mx::nn::quantize(*decoder, [&](const std::string& path, const mx::nn::Module& m) -> std::optional<mx::nn::QuantizationSpec> {
        if (path.find("embed_tokens") != std::string::npos && dynamic_cast<const mx::nn::Embedding*>(&m)) return embeddingSpec;
        return std::nullopt;
      });
      evalParameters(*decoder->embedTokens());
      decoderQuant.loadedEmbedding = options->embedding;
    }

    auto encoder = std::make_shared<Qwen3AudioEncoder>(shapes->encoder);
    std::optional<Format> encoderQuant = storedEncoderQuant;
    if (!encoderStorage || *encoderStorage == "native") {
      if (storedEncoderQuant) quantizeLinears(*encoder, *storedEncoderQuant);
    } else if (*encoderStorage == vortelStorage) {
      if (storedEncoderQuant || options->encoder) return failure("A VORTEL encoder is not quantized again");
      switch (execution) {
        case VortelExecution::expanded: {
          auto expanded = VortelDecoderWeights::expand(encoderGroup, metadata, "vortel_encoder_sha256", "encoder.");
          if (!expanded) return std::unexpected(std::move(expanded.error()));
          encoderGroup = std::move(*expanded);
          break;
        }
        case VortelExecution::packed: {
          auto columns = VortelJoint::columns(metadata);
          if (!columns) return std::unexpected(std::move(columns.error()));
          if (auto used = usePackedVortel(*encoder, encoderGroup, *columns); !used) return std::unexpected(std::move(used.error()));
          break;
        }
        case VortelExecution::affine: {
          auto columns = VortelJoint::columns(metadata);
          if (!columns) return std::unexpected(std::move(columns.error()));
          if (auto folded = VortelJoint::foldAffine(encoderGroup, *columns, "encoder."); !folded)
            return std::unexpected(std::move(folded.error()));
          encoderQuant = Format{4, 128, mx::QuantizationMode::affine};
          quantizeLinears(*encoder, *encoderQuant);
          break;
        }
      }
    } else {
      return failure("Unsupported encoder_storage: " + *encoderStorage);
    }
    setParameters(*encoder, encoderGroup);
    encoderGroup.clear();
    if (options->encoder) {
      quantizeLinears(*encoder, *options->encoder);
      evalParameters(*encoder);
      encoderQuant = options->encoder;
    }

    const auto& c = shapes->decoder;
    auto cache = std::make_shared<RingKVCache>(RingLayout::standard, c.nLayers, c.nKVHeads, c.headDim, 1, mx::float16);
    return Contents{LoadedModel{std::move(decoder), std::move(encoder), std::move(cache)}, decoderQuant, encoderQuant,
                    std::move(draft), metadata};
  } catch (const std::exception& error) {
    return std::unexpected(ServiceError{error.what()});
  }
}

std::expected<void, PackError> write(const std::filesystem::path& dir, const Qwen3Decoder& decoder,
                                     const Qwen3AudioEncoder& encoder, const DecoderQuantization& decoderQuant,
                                     const std::optional<DecoderQuantization::Format>& encoderQuant,
                                     const std::optional<std::filesystem::path>& draftHead,
                                     const std::filesystem::path& vocab, const Metadata& metadata) {
  // A pack written where the user chose keeps that folder's mode; what is made for it is private.
  if (auto made = platform::makePrivateFolder(dir, platform::ExistingFolder::keep); !made)
    return std::unexpected(ServiceError{made.error().description()});
  std::error_code error;

  std::unordered_map<std::string, mx::array> tensors;
  for (auto& [path, array] : decoder.flattened_parameters()) tensors.insert_or_assign("decoder." + path, array);
  for (auto& [path, array] : encoder.flattened_parameters()) tensors.insert_or_assign("encoder." + path, array);
  if (draftHead) {
    try {
      for (auto& [name, array] : mx::load_safetensors(draftHead->string()).first) tensors.insert_or_assign("draft." + name, array);
    } catch (const std::exception& failure) {
      return std::unexpected(ServiceError{failure.what()});
    }
  }
  Metadata meta = metadata;
  // The caller's architecture when it names the towers' shapes; else the published size of the width.
  const auto named = meta.contains("model_architecture") ? configurations(meta) : std::unexpected(Failure::format(""));
  // The tying is no shape: an untied decoder's head is among its parameters ("decoder.lm_head.").
  Qwen3DecoderConfig shapes = decoder.config;
  if (named) shapes.tieWordEmbeddings = named->decoder.tieWordEmbeddings;
  if (!named || named->decoder != shapes || named->encoder != encoder.config)
    meta["model_architecture"] = decoder.config.hiddenSize == 1024 ? "qwen3-asr-0.6b" : "qwen3-asr-1.7b";
  meta["format"] = std::string(format);
  meta["decoder_quant"] = decoderQuant.description();
  meta["encoder_quant"] = encoderQuant ? encoderQuant->description() : "none";
  if (auto written = AlignedSafetensors::write(tensors, meta, dir / weightsFile); !written)
    return std::unexpected(std::move(written.error()));

  std::filesystem::remove(dir / vocabFile, error);
  const auto source = std::filesystem::canonical(vocab, error);
  if (!error) std::filesystem::copy_file(source, dir / vocabFile, error);
  if (error) return std::unexpected(ServiceError{"copy " + vocab.string() + ": " + error.message()});
  return {};
}

}  // namespace tamsel::engine::MLXPack
