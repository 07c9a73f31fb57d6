#include "engine/model/model_loading.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdlib>
#include <exception>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/file.h"
#include "platform/http/hub/hub_environment.h"

namespace tamsel::engine {

namespace {

constexpr std::string_view decoderPrefix = "thinker.model.";
constexpr std::string_view shardIndex = "model.safetensors.index.json";
constexpr std::string_view encoderPrefix = "thinker.audio_tower.";

// Loaded arrays point into read-only file mappings that the system fills on first touch. Reading one
// byte of every page makes the checkpoint's disk reads happen while loading, not in the first forward;
// asking for each array's pages first lets the system read them ahead in large runs, and map many at
// each touch, instead of one page per fault.
void materialise(const std::vector<mx::array>& arrays) {
  constexpr size_t page = 4096;
  for (const auto& a : arrays) {
    const auto begin = reinterpret_cast<uintptr_t>(a.raw_data()) & ~uintptr_t(page - 1);
    const auto end = reinterpret_cast<uintptr_t>(a.raw_data()) + a.data_size() * a.itemsize();
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_WILLNEED);
  }
  unsigned char sum = 0;
  for (const auto& a : arrays) {
    const auto* bytes = static_cast<const unsigned char*>(a.raw_data());
    const size_t count = a.data_size() * a.itemsize();
    for (size_t i = 0; i < count; i += page) sum ^= bytes[i];
  }
  [[maybe_unused]] volatile unsigned char sink = sum;
}

// Sets a module's parameters from a dictionary: every key must name a parameter of the same shape
// (a refusal names the key's shard); parameters without a key keep their values, and those built as
// placeholders become zeros. Keys go in sorted order so that a refusal names the same key on every run.
std::expected<void, ModelLoadError> applyWeights(mx::nn::Module& module, const ArrayDictionary& weights,
                                                 std::string_view prefix, const ShardFiles& files,
                                                 const std::string& step, const std::filesystem::path& directory) {
  mx::nn::ParameterList parameters(weights.begin(), weights.end());
  std::ranges::sort(parameters, {}, &std::pair<std::string, mx::array>::first);
  std::unordered_map<std::string, mx::Shape> shapes;
  for (auto& [path, value] : module.flattened_parameters()) shapes.emplace(path, value.shape());
  for (const auto& [key, value] : parameters) {
    const std::string full = std::string(prefix) + key;
    const auto file = files.find(full);
    const std::filesystem::path where = file == files.end() ? directory : file->second;
    const auto found = shapes.find(key);
    if (found == shapes.end())
      return std::unexpected(ModelLoadError{step, where, full + " names no parameter of the model"});
    if (found->second != value.shape())
      return std::unexpected(ModelLoadError{step, where,
                                            full + " has shape " + mx::shape_text(value.shape()) +
                                                ", the model's parameter " + mx::shape_text(found->second)});
  }
  try {
    module.update(parameters, mx::nn::Verify::noUnusedKeys | mx::nn::Verify::shapeMismatch);
  } catch (const std::exception& error) {
    return std::unexpected(ModelLoadError{step, directory, error.what()});
  }
  mx::nn::ParameterList zeros;
  std::vector<mx::array> arrays;
  for (auto& [path, value] : module.flattened_parameters()) {
    if (mx::nn::isPlaceholder(value)) zeros.emplace_back(path, mx::zeros(value.shape(), value.dtype()));
    arrays.push_back(value);
  }
  if (!zeros.empty()) module.update(zeros, mx::nn::Verify::noUnusedKeys | mx::nn::Verify::shapeMismatch);
  mx::eval(arrays);
  materialise(arrays);
  return {};
}

// The folder's shards: every array by key, and the file each key was read from (the last one that had it).
struct Shards {
  ArrayDictionary arrays;
  ShardFiles files;
};

// A shard index beside the shards ("weight_map": key to file name) names files that must all be there:
// a folder that lacks one (a download cut short) would otherwise load with those weights silently absent.
std::expected<void, ModelLoadError> checkShardIndex(const std::filesystem::path& directory) {
  const auto index = directory / shardIndex;
  std::error_code error;
  if (!std::filesystem::exists(index, error)) return {};
  const auto text = platform::readFileText(index, platform::file_limits::table);
  if (!text) return std::unexpected(ModelLoadError{"read shard index", index, "cannot be read"});
  const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  const auto map = json.is_object() ? json.find("weight_map") : json.end();
  if (map == json.end() || !map->is_object())
    return std::unexpected(ModelLoadError{"read shard index", index, "no weight_map object"});
  std::set<std::string> names;
  for (const auto& file : *map) {
    if (!file.is_string()) return std::unexpected(ModelLoadError{"read shard index", index, "a weight_map value is not a file name"});
    names.insert(file.get<std::string>());
  }
  for (const auto& name : names) {
    // A listed name that is not a plain file name of this folder is refused, never followed.
    const std::filesystem::path shard = directory / name;
    if (name.empty() || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos || name == "." || name == "..")
      return std::unexpected(ModelLoadError{"read shard index", index, "\"" + name + "\" is not a file of the folder"});
    if (!std::filesystem::exists(shard, error))
      return std::unexpected(ModelLoadError{"check shards", shard, "missing (listed in " + std::string(shardIndex) + ")"});
  }
  return {};
}

std::expected<Shards, ModelLoadError> readShards(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (entries->path().extension() == ".safetensors") files.push_back(entries->path());
  }
  if (error) return std::unexpected(ModelLoadError{"list checkpoint folder", directory, error.message()});
  if (auto checked = checkShardIndex(directory); !checked) return std::unexpected(std::move(checked.error()));
  std::ranges::sort(files, {}, [](const std::filesystem::path& p) { return p.filename().string(); });

  Shards shards;
  for (const auto& file : files) {
    try {
      for (auto& [key, value] : mx::load_safetensors(file.string(), mx::Device{mx::Device::cpu}).first) {
        shards.files.insert_or_assign(key, file);
        shards.arrays.insert_or_assign(key, std::move(value));
      }
    } catch (const std::exception& failure) {
      return std::unexpected(ModelLoadError{"load safetensors", file, failure.what()});
    }
  }
  return shards;
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c < 0x80) {
      n = 0;
    } else if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    if (i + n >= text.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf)) return false;
    }
    i += n + 1;
  }
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads config.json's values, each under its dotted key; the first refusal is kept and ends the reading.
class ConfigFields {
 public:
  ConfigFields(const std::filesystem::path& file) : file_(file) {}

  // The object under `key` of `parent` (an absent one reads as empty: every value takes its default).
  const nlohmann::json& object(const nlohmann::json& parent, const std::string& path, const std::string& key) {
    static const nlohmann::json empty = nlohmann::json::object();
    const auto found = parent.find(key);
    if (found == parent.end() || found->is_null()) return empty;
    if (!found->is_object()) refuse(join(path, key), "is not an object");
    return found->is_object() ? *found : empty;
  }

  // A whole number ≥ `least`.
  std::int64_t count(const nlohmann::json& parent, const std::string& path, const std::string& key, std::int64_t fallback,
                     std::int64_t least = 1) {
    const auto found = parent.find(key);
    if (found == parent.end()) return fallback;
    if (!found->is_number_integer() || found->get<std::int64_t>() < least || found->get<std::int64_t>() > (1LL << 31)) {
      refuse(join(path, key), "is not a whole number of at least " + std::to_string(least));
      return fallback;
    }
    return found->get<std::int64_t>();
  }

  // A positive finite number.
  float positive(const nlohmann::json& parent, const std::string& path, const std::string& key, float fallback) {
    const auto found = parent.find(key);
    if (found == parent.end()) return fallback;
    if (!found->is_number() || !(found->get<double>() > 0) || !std::isfinite(found->get<double>())) {
      refuse(join(path, key), "is not a positive number");
      return fallback;
    }
    return static_cast<float>(found->get<double>());
  }

  bool flag(const nlohmann::json& parent, const std::string& path, const std::string& key, bool fallback) {
    const auto found = parent.find(key);
    if (found == parent.end()) return fallback;
    if (!found->is_boolean()) {
      refuse(join(path, key), "is not true or false");
      return fallback;
    }
    return found->get<bool>();
  }

  // A text that must be one of `accepted` (absent: `fallback`).
  std::string text(const nlohmann::json& parent, const std::string& path, const std::string& key, std::string fallback,
                   std::initializer_list<std::string_view> accepted) {
    const auto found = parent.find(key);
    if (found == parent.end()) return fallback;
    const std::string value = found->is_string() ? found->get<std::string>() : found->dump();
    if (!found->is_string() || std::ranges::find(accepted, std::string_view(value)) == accepted.end()) {
      std::string names;
      for (const auto name : accepted) names += (names.empty() ? "\"" : ", \"") + std::string(name) + "\"";
      refuse(join(path, key), "is " + value + "; this engine computes " + names);
    }
    return value;
  }

  void refuse(const std::string& key, const std::string& why) {
    if (!error) error = ModelLoadError{"read config", file_, key + " " + why};
  }

  std::optional<ModelLoadError> error;

 private:
  static std::string join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
  std::filesystem::path file_;
};

}  // namespace

std::expected<CheckpointConfig, ModelLoadError> parseCheckpointConfig(std::string_view text,
                                                                      const std::filesystem::path& file) {
  const auto root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return std::unexpected(ModelLoadError{"read config", file, "is not a JSON object"});
  ConfigFields f(file);
  const auto type = root.find("model_type");
  if (type == root.end() || !type->is_string() || type->get<std::string>() != "qwen3_asr")
    return std::unexpected(ModelLoadError{"read config", file,
                                          "model_type is " + (type == root.end() ? std::string("absent") : type->dump()) +
                                              "; this engine loads \"qwen3_asr\" (Qwen3-ASR)"});
  const auto& thinker = f.object(root, "", "thinker_config");
  const std::string textPath = "thinker_config.text_config", audioPath = "thinker_config.audio_config";
  const auto& textConfig = f.object(thinker, "thinker_config", "text_config");
  const auto& audio = f.object(thinker, "thinker_config", "audio_config");
  // Absent keys take the defaults of the official configuration classes (Qwen3ASRTextConfig,
  // Qwen3ASRAudioEncoderConfig), which save_pretrained leaves out.
  CheckpointConfig config{
      .decoder = {.hiddenSize = f.count(textConfig, textPath, "hidden_size", 4096),
                  .nLayers = f.count(textConfig, textPath, "num_hidden_layers", 32),
                  .nHeads = f.count(textConfig, textPath, "num_attention_heads", 32),
                  .nKVHeads = f.count(textConfig, textPath, "num_key_value_heads", 32),
                  .headDim = f.count(textConfig, textPath, "head_dim", 128),
                  .intermediateSize = f.count(textConfig, textPath, "intermediate_size", 22016),
                  .vocabSize = f.count(textConfig, textPath, "vocab_size", 151936),
                  .rmsNormEps = f.positive(textConfig, textPath, "rms_norm_eps", 1e-6f),
                  .ropeTheta = f.positive(textConfig, textPath, "rope_theta", 5000000.0f),
                  .tieWordEmbeddings = f.flag(textConfig, textPath, "tie_word_embeddings", false)},
      .encoder = {.melBins = f.count(audio, audioPath, "num_mel_bins", 128),
                  .dModel = f.count(audio, audioPath, "d_model", 1280),
                  .nHeads = f.count(audio, audioPath, "encoder_attention_heads", 20),
                  .nLayers = f.count(audio, audioPath, "encoder_layers", 32),
                  .ffnDim = f.count(audio, audioPath, "encoder_ffn_dim", 5120),
                  .dsHiddenSize = f.count(audio, audioPath, "downsample_hidden_size", 480),
                  .outputDim = f.count(audio, audioPath, "output_dim", 3584),
                  .nWindow = f.count(audio, audioPath, "n_window", 100),
                  .nWindowInfer = f.count(audio, audioPath, "n_window_infer", 400)}};
  f.text(textConfig, textPath, "hidden_act", "silu", {"silu"});
  f.text(audio, audioPath, "activation_function", "gelu", {"gelu"});
  if (f.flag(textConfig, textPath, "attention_bias", false)) f.refuse(textPath + ".attention_bias", "is true; this engine's attention has no biases");
  if (f.flag(audio, audioPath, "scale_embedding", false)) f.refuse(audioPath + ".scale_embedding", "is true; this engine does not scale the audio rows");
  if (const auto scaling = textConfig.find("rope_scaling"); scaling != textConfig.end() && !scaling->is_null()) {
    if (!scaling->is_object()) {
      f.refuse(textPath + ".rope_scaling", "is not an object");
    } else {
      const std::string rope = scaling->contains("rope_type") ? "rope_type" : "type";
      f.text(*scaling, textPath + ".rope_scaling", rope, "default", {"default"});
    }
  }
  const auto& d = config.decoder;
  const auto& e = config.encoder;
  if (d.nHeads % d.nKVHeads != 0) f.refuse(textPath + ".num_key_value_heads", "does not divide num_attention_heads");
  if (d.headDim % 2 != 0) f.refuse(textPath + ".head_dim", "is odd; the rotary embedding pairs its values");
  if (e.dModel % e.nHeads != 0) f.refuse(audioPath + ".encoder_attention_heads", "does not divide d_model");
  if (e.nWindowInfer % (2 * e.nWindow) != 0) f.refuse(audioPath + ".n_window_infer", "is not a multiple of 2 · n_window");
  if (e.outputDim != d.hiddenSize) f.refuse(audioPath + ".output_dim", "differs from text_config.hidden_size");
  if (f.error) return std::unexpected(std::move(*f.error));
  return config;
}

std::expected<CheckpointConfig, ModelLoadError> readCheckpointConfig(const std::filesystem::path& directory) {
  const auto file = directory / "config.json";
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error))
    return std::unexpected(ModelLoadError{"read config", file, "missing"});
  const auto text = platform::readFileText(file, platform::file_limits::document);
  if (!text) return std::unexpected(ModelLoadError{"read config", file, "cannot be read"});
  return parseCheckpointConfig(*text, file);
}

std::expected<LoadedModel, ModelLoadError> loadCheckpoint(const std::filesystem::path& directory, const RingLayout& layout) {
  auto config = readCheckpointConfig(directory);
  if (!config) return std::unexpected(std::move(config.error()));
  return loadModel(directory, config->decoder, config->encoder, layout);
}

std::expected<ArrayDictionary, ModelLoadError> loadSafetensors(const std::filesystem::path& directory) {
  auto shards = readShards(directory);
  if (!shards) return std::unexpected(std::move(shards.error()));
  return std::move(shards->arrays);
}

std::expected<ThinkerWeights, ModelLoadError> loadThinkerWeights(const std::filesystem::path& directory) {
  auto shards = readShards(directory);
  if (!shards) return std::unexpected(std::move(shards.error()));
  ThinkerWeights weights;
  weights.files = std::move(shards->files);
  for (auto& [key, value] : shards->arrays) {
    if (key.starts_with(decoderPrefix)) {
      weights.decoder.insert_or_assign(key.substr(decoderPrefix.size()), std::move(value));
    } else if (key.starts_with(encoderPrefix)) {
      std::string k = key.substr(encoderPrefix.size());
      if (k.find("conv2d") != std::string::npos && k.ends_with(".weight") && value.ndim() == 4)
        value = mx::contiguous(mx::transpose(value, {0, 2, 3, 1}));
      weights.encoder.insert_or_assign(std::move(k), std::move(value));
    } else {
      weights.other.insert_or_assign(key, std::move(value));
    }
  }
  return weights;
}

std::expected<LoadedModel, ModelLoadError> loadModel(const std::filesystem::path& directory,
                                                     const Qwen3DecoderConfig& decoderConfig,
                                                     const AudioEncoderConfig& encoderConfig,
                                                     const RingLayout& layout) {
  auto weights = loadThinkerWeights(directory);
  if (!weights) return std::unexpected(std::move(weights.error()));
  LoadedModel model;
  {
    // Built over placeholders: random initial weights of the published 1.7B shapes would cost seconds
    // and more memory in float32 than the whole checkpoint, only to be replaced.
    const mx::nn::PlaceholderParameters placeholders;
    model.decoder = std::make_shared<Qwen3Decoder>(decoderConfig);
    model.encoder = std::make_shared<Qwen3AudioEncoder>(encoderConfig);
  }
  if (auto applied = applyWeights(*model.decoder, weights->decoder, decoderPrefix, weights->files,
                                  "load decoder weights", directory);
      !applied)
    return std::unexpected(std::move(applied.error()));
  if (auto applied = applyWeights(*model.encoder, weights->encoder, encoderPrefix, weights->files,
                                  "load encoder weights", directory);
      !applied)
    return std::unexpected(std::move(applied.error()));
  // The output head: the checkpoint's own when the embeddings are untied; no other key goes unread.
  constexpr std::string_view headKey = "thinker.lm_head.weight";
  const auto fileOf = [&](const std::string& key) {
    const auto file = weights->files.find(key);
    return file == weights->files.end() ? directory : file->second;
  };
  const auto head = weights->other.find(std::string(headKey));
  if (!decoderConfig.tieWordEmbeddings) {
    if (head == weights->other.end())
      return std::unexpected(ModelLoadError{"load output head", directory,
                                            std::string(headKey) + " is missing, and config.json does not tie the "
                                                                   "embeddings (tie_word_embeddings false)"});
    const mx::Shape want{int32_t(decoderConfig.vocabSize), int32_t(decoderConfig.hiddenSize)};
    if (head->second.shape() != want)
      return std::unexpected(ModelLoadError{"load output head", fileOf(head->first),
                                            std::string(headKey) + " has shape " + mx::shape_text(head->second.shape()) +
                                                ", the model's head " + mx::shape_text(want)});
    model.decoder->useUntiedHead(head->second);
    mx::eval(std::vector<mx::array>{head->second});
    materialise({head->second});
    weights->other.erase(head);
  } else if (head != weights->other.end()) {
    return std::unexpected(ModelLoadError{"load output head", fileOf(head->first),
                                          std::string(headKey) + " is present, but config.json ties the embeddings "
                                                                 "(tie_word_embeddings true): the head would go unused"});
  }
  if (!weights->other.empty()) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : weights->other) keys.push_back(key);
    std::ranges::sort(keys);
    return std::unexpected(ModelLoadError{"load weights", fileOf(keys.front()), keys.front() + " names no part of the model"});
  }
  model.cache = std::make_shared<RingKVCache>(layout, decoderConfig.nLayers, decoderConfig.nKVHeads,
                                              decoderConfig.headDim, 1, mx::float16);
  return model;
}

std::string repositoryName(std::string_view repository) {
  const auto slash = repository.rfind('/');
  return std::string(slash == std::string_view::npos ? repository : repository.substr(slash + 1));
}

std::filesystem::path checkpointVocabulary(const std::filesystem::path& folder, std::string_view repository) {
  const auto own = folder / "vocab.json";
  std::error_code error;
  if (std::filesystem::is_regular_file(own, error)) return own;
  if (const auto copy = resolveHFCachePath("mlx-community/" + repositoryName(repository) + "-bf16")) {
    if (std::filesystem::is_regular_file(*copy / "vocab.json", error)) return *copy / "vocab.json";
  }
  return own;
}

std::optional<std::filesystem::path> resolveHFCachePath(const std::string& repo) {
  const std::string root = platform::hub::hubCacheFolder().string();
  std::string name = "models--";
  for (const char c : repo) {
    if (c == '/') {
      name += "--";
    } else {
      name += c;
    }
  }
  const std::string folder = root + "/" + name;
  const auto bytes = platform::readFileBytes(folder + "/refs/main", platform::file_limits::small);
  if (!bytes) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!isUTF8(text)) return std::nullopt;
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  // The revision becomes one path component: anything else could name a folder outside snapshots/.
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string_view::npos ||
      text.find('\0') != std::string_view::npos)
    return std::nullopt;
  const std::filesystem::path path = folder + "/snapshots/" + std::string(text);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  return path;
}

}  // namespace tamsel::engine
