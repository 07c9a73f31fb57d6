#include "engine/model/model_loading.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model/checkpoint_notices.h"
#include "platform/base/file.h"
#include "platform/http/hub/hub_environment.h"

namespace tamsel::engine {

std::expected<void, ModelLoadError> checkWeights(const mx::nn::Module& module, const ArrayDictionary& weights,
                                                 std::string_view prefix, const ThinkerWeights& thinker,
                                                 const std::string& step, const std::filesystem::path& directory) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : weights) keys.push_back(key);
  std::ranges::sort(keys);
  std::unordered_map<std::string, mx::Shape> shapes;
  for (auto& [path, value] : module.flattened_parameters()) shapes.emplace(path, value.shape());
  for (const auto& key : keys) {
    const mx::array& value = weights.at(key);
    const std::string canonical = std::string(prefix) + key;
    const std::string full = thinker.storedName(canonical);
    const auto file = thinker.files.find(canonical);
    const std::filesystem::path where = file == thinker.files.end() ? directory : file->second;
    const auto found = shapes.find(key);
    if (found == shapes.end())
      return std::unexpected(ModelLoadError{step, where, full + " names no parameter of the model"});
    if (found->second != value.shape())
      return std::unexpected(ModelLoadError{step, where,
                                            full + " has shape " + mx::shape_text(value.shape()) +
                                                ", the model's parameter " + mx::shape_text(found->second)});
  }
  return {};
}

namespace {

constexpr std::string_view decoderPrefix = "thinker.model.";
constexpr std::string_view shardIndex = "model.safetensors.index.json";
constexpr std::string_view encoderPrefix = "thinker.audio_tower.";
constexpr std::string_view headKey = "thinker.lm_head.weight";
constexpr std::int64_t minimumVocabulary = 151936;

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
// (checkWeights); parameters without a key keep their values, and those built as placeholders become
// zeros. Keys go in sorted order so that a refusal names the same key on every run.
std::expected<void, ModelLoadError> applyWeights(mx::nn::Module& module, const ArrayDictionary& weights,
                                                 std::string_view prefix, const ThinkerWeights& thinker,
                                                 const std::string& step, const std::filesystem::path& directory) {
  if (auto checked = checkWeights(module, weights, prefix, thinker, step, directory); !checked) return checked;
  mx::nn::ParameterList parameters(weights.begin(), weights.end());
  std::ranges::sort(parameters, {}, &std::pair<std::string, mx::array>::first);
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
  if (!text) return std::unexpected(ModelLoadError{"read shard index", index, text.error().words()});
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

  // A whole number from `least` to `most` (widths and counts past 2^17 are no model this engine could
  // hold, and their products would leave the tensors' 32-bit axes).
  std::int64_t count(const nlohmann::json& parent, const std::string& path, const std::string& key, std::int64_t fallback,
                     std::int64_t least = 1, std::int64_t most = 1LL << 17) {
    const auto found = parent.find(key);
    if (found == parent.end()) return fallback;
    if (!found->is_number_integer() || (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(most)) ||
        found->get<std::int64_t>() < least || found->get<std::int64_t>() > most) {
      refuse(join(path, key), "is not a whole number from " + std::to_string(least) + " to " + std::to_string(most));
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

  // A whole number that, where given, must be `expected`.
  void exactly(const nlohmann::json& parent, const std::string& path, const std::string& key, std::int64_t expected) {
    const auto found = parent.find(key);
    if (found == parent.end()) return;
    if (!found->is_number_integer() || found->get<std::int64_t>() != expected)
      refuse(join(path, key), "is " + found->dump() + "; this engine's prompts use " + std::to_string(expected));
  }

  void refuse(const std::string& key, const std::string& why) {
    if (!error) error = ModelLoadError{"read config", file_, key + " " + why};
  }

  std::optional<ModelLoadError> error;

 private:
  static std::string join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
  std::filesystem::path file_;
};

// The defaults of the configuration classes that write each form, for the keys a file leaves out: the
// official ones (Qwen3ASRTextConfig, Qwen3ASRAudioEncoderConfig), and transformers' native ones (the text
// section is a Qwen3Config, whose defaults hold where the section is written; the model's own text
// defaults where it is not; the audio section a Qwen3ASREncoderConfig).
struct ClassDefaults {
  std::int64_t hiddenSize, nLayers, nHeads, nKVHeads, intermediateSize;
  float ropeTheta;
  std::int64_t dModel, audioHeads, audioLayers, ffnDim, nWindow, nWindowInfer;
};
constexpr ClassDefaults officialDefaults{4096, 32, 32, 32, 22016, 5000000.0f, 1280, 20, 32, 5120, 100, 400};
constexpr ClassDefaults nativeDefaults{4096, 32, 32, 32, 22016, 10000.0f, 1024, 16, 24, 4096, 50, 800};
constexpr ClassDefaults nativeDefaultsWithoutText{2048, 28, 16, 8, 6144, 10000.0f, 1024, 16, 24, 4096, 50, 800};
constexpr std::int64_t audioPadToken = 151676;  // <|audio_pad|>

// The rotary base, from either generation's keys: "rope_theta" beside the text settings (the official
// classes and transformers 4), or "rope_parameters" (transformers 5, which moves rope_theta, rope_scaling
// and partial_rotary_factor there and writes no rope_theta of its own). A base given in both places must be
// one. Whatever either key holds that this engine does not compute is refused by key: a type other than
// "default" or the official "mrope" (audio and text rows have one position in all three multimodal
// sections, so "mrope" is plain RoPE here, its sections still covering the rotated half of a head), a
// rotary factor other than one.
float readRotary(ConfigFields& f, const nlohmann::json& text, const std::string& textPath, std::int64_t headDim, float fallback) {
  const auto section = [&](const char* key) -> const nlohmann::json* {
    const auto found = text.find(key);
    if (found == text.end() || found->is_null()) return nullptr;
    if (!found->is_object()) {
      f.refuse(textPath + "." + key, "is not an object");
      return nullptr;
    }
    return &*found;
  };
  const auto partial = [&](const nlohmann::json& parent, const std::string& path) {
    const auto found = parent.find("partial_rotary_factor");
    if (found != parent.end() && !(found->is_number() && found->get<double>() == 1.0))
      f.refuse(path + ".partial_rotary_factor", "is " + found->dump() + "; this engine rotates whole heads (1)");
  };
  partial(text, textPath);
  for (const char* key : {"rope_scaling", "rope_parameters"}) {
    const auto* settings = section(key);
    if (!settings) continue;
    const std::string path = textPath + "." + key;
    f.text(*settings, path, settings->contains("rope_type") ? "rope_type" : "type", "default", {"default", "mrope"});
    f.flag(*settings, path, "interleaved", false);
    f.flag(*settings, path, "mrope_interleaved", false);
    partial(*settings, path);
    if (const auto sections = settings->find("mrope_section"); sections != settings->end() && !sections->is_null()) {
      std::int64_t sum = 0;
      bool whole = sections->is_array();
      if (whole)
        for (const auto& part : *sections) {
          whole = whole && part.is_number_integer() && part.get<std::int64_t>() >= 0 && part.get<std::int64_t>() <= (1LL << 31);
          if (whole) sum += part.get<std::int64_t>();
        }
      if (!whole) {
        f.refuse(path + ".mrope_section", "is not a list of whole numbers");
      } else if (sum != headDim / 2) {
        f.refuse(path + ".mrope_section", "sums to " + std::to_string(sum) + ", not half of head_dim (" + std::to_string(headDim / 2) + ")");
      }
    }
  }
  const auto* parameters = section("rope_parameters");
  const bool besideText = text.contains("rope_theta");
  const bool inParameters = parameters && parameters->contains("rope_theta");
  const float beside = f.positive(text, textPath, "rope_theta", fallback);
  const float given = parameters ? f.positive(*parameters, textPath + ".rope_parameters", "rope_theta", beside) : beside;
  if (besideText && inParameters && !f.error && text["rope_theta"].get<double>() != (*parameters)["rope_theta"].get<double>())
    f.refuse(textPath + ".rope_theta", "(" + text["rope_theta"].dump() + ") and " + textPath + ".rope_parameters.rope_theta (" +
                                           (*parameters)["rope_theta"].dump() + ") differ");
  return given;
}

// The text model's attention layers: transformers' Qwen3 text section may make layers from
// max_window_layers on attend within a sliding window (layer_types, else use_sliding_window), which this
// engine does not compute.
void readAttentionLayers(ConfigFields& f, const nlohmann::json& text, const std::string& textPath, std::int64_t layers) {
  if (const auto types = text.find("layer_types"); types != text.end() && !types->is_null()) {
    if (!types->is_array() || std::int64_t(types->size()) != layers) {
      f.refuse(textPath + ".layer_types", "is not a list of num_hidden_layers (" + std::to_string(layers) + ") layer types");
      return;
    }
    for (const auto& type : *types)
      if (type != "full_attention") {
        f.refuse(textPath + ".layer_types", "holds " + type.dump() + "; this engine computes \"full_attention\"");
        return;
      }
    return;
  }
  // Without the list, the class makes it: sliding from max_window_layers on when use_sliding_window is
  // set and sliding_window is not null (absent: 4096).
  const bool sliding = f.flag(text, textPath, "use_sliding_window", false);
  const auto window = text.find("sliding_window");
  if (sliding && f.count(text, textPath, "max_window_layers", 28, 0, 1LL << 17) < layers &&
      (window == text.end() || !window->is_null()))
    f.refuse(textPath + ".use_sliding_window", "is true; this engine's layers attend to the whole text (no sliding window)");
}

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
  // The official classes nest the towers' sections in thinker_config; the transformers-native form
  // has them at the top.
  const bool native = !root.contains("thinker_config") && (root.contains("text_config") || root.contains("audio_config"));
  const std::string thinkerPath = native ? "" : "thinker_config";
  const auto& thinker = native ? root : f.object(root, "", "thinker_config");
  const std::string textPath = native ? "text_config" : "thinker_config.text_config";
  const std::string audioPath = native ? "audio_config" : "thinker_config.audio_config";
  const auto& textConfig = f.object(thinker, thinkerPath, "text_config");
  const auto& audio = f.object(thinker, thinkerPath, "audio_config");
  // Absent keys take the defaults of the classes that wrote the file, which differ between the two.
  const auto textSection = thinker.find("text_config");
  const bool textWritten = textSection != thinker.end() && !textSection->is_null();
  const ClassDefaults& defaults = !native ? officialDefaults : textWritten ? nativeDefaults : nativeDefaultsWithoutText;
  CheckpointConfig config{
      .decoder = {.hiddenSize = f.count(textConfig, textPath, "hidden_size", defaults.hiddenSize),
                  .nLayers = f.count(textConfig, textPath, "num_hidden_layers", defaults.nLayers),
                  .nHeads = f.count(textConfig, textPath, "num_attention_heads", defaults.nHeads),
                  .nKVHeads = f.count(textConfig, textPath, "num_key_value_heads", defaults.nKVHeads),
                  .headDim = f.count(textConfig, textPath, "head_dim", 128),
                  .intermediateSize = f.count(textConfig, textPath, "intermediate_size", defaults.intermediateSize),
                  .vocabSize = f.count(textConfig, textPath, "vocab_size", 151936, 1, 1LL << 20),
                  .rmsNormEps = f.positive(textConfig, textPath, "rms_norm_eps", 1e-6f),
                  .ropeTheta = defaults.ropeTheta,
                  // The native class ties its head by the top key (its text section's own is the text
                  // model's, which has no head); the official one by the text section's.
                  .tieWordEmbeddings = native ? f.flag(root, "", "tie_word_embeddings", true)
                                              : f.flag(textConfig, textPath, "tie_word_embeddings", false)},
      .encoder = {.melBins = f.count(audio, audioPath, "num_mel_bins", 128),
                  .dModel = f.count(audio, audioPath, "d_model", defaults.dModel),
                  .nHeads = f.count(audio, audioPath, "encoder_attention_heads", defaults.audioHeads),
                  .nLayers = f.count(audio, audioPath, "encoder_layers", defaults.audioLayers),
                  .ffnDim = f.count(audio, audioPath, "encoder_ffn_dim", defaults.ffnDim),
                  .dsHiddenSize = f.count(audio, audioPath, "downsample_hidden_size", 480),
                  .outputDim = f.count(audio, audioPath, "output_dim", 3584),
                  .nWindow = f.count(audio, audioPath, "n_window", defaults.nWindow),
                  .nWindowInfer = f.count(audio, audioPath, "n_window_infer", defaults.nWindowInfer)}};
  f.text(textConfig, textPath, "hidden_act", "silu", {"silu"});
  f.text(audio, audioPath, "activation_function", "gelu", {"gelu"});
  if (f.flag(textConfig, textPath, "attention_bias", false)) f.refuse(textPath + ".attention_bias", "is true; this engine's attention has no biases");
  if (f.flag(audio, audioPath, "scale_embedding", false)) f.refuse(audioPath + ".scale_embedding", "is true; this engine does not scale the audio rows");
  const auto& d = config.decoder;
  const auto& e = config.encoder;
  if (d.nHeads % d.nKVHeads != 0) f.refuse(textPath + ".num_key_value_heads", "does not divide num_attention_heads");
  if (d.headDim % 2 != 0) f.refuse(textPath + ".head_dim", "is odd; the rotary embedding pairs its values");
  config.decoder.ropeTheta = readRotary(f, textConfig, textPath, d.headDim, defaults.ropeTheta);
  // The audio rows' sinusoidal table must hold a chunk's 13 positions (the official towers index it so).
  f.count(audio, audioPath, native ? "max_position_embeddings" : "max_source_positions", 1500, 13, 1LL << 31);
  // The prompts write the audio rows at <|audio_pad|>; a model that merges them at another id is not this one.
  f.exactly(thinker, thinkerPath, "audio_token_id", audioPadToken);
  if (native) {
    // The native class builds its towers from these names (another would be another model's layers).
    f.text(textConfig, textPath, "model_type", "qwen3", {"qwen3"});
    f.text(audio, audioPath, "model_type", "qwen3_asr_encoder", {"qwen3_asr_encoder"});
  }
  readAttentionLayers(f, textConfig, textPath, d.nLayers);
  // The prompts and the streaming decoder name the ASR tokens up to the last row of the Qwen3 vocabulary.
  if (d.vocabSize < minimumVocabulary)
    f.refuse(textPath + ".vocab_size", "is " + std::to_string(d.vocabSize) + "; the prompts use token ids up to " +
                                           std::to_string(minimumVocabulary - 1));
  // The front end computes 128 mel bins; streaming and the word timers work in chunks of 100 mel frames
  // (13 audio rows) and whole-clip windows of eight chunks.
  if (e.melBins != 128)
    f.refuse(audioPath + ".num_mel_bins", "is " + std::to_string(e.melBins) + "; this engine's front end computes 128");
  if (e.nWindow != 50)
    f.refuse(audioPath + ".n_window", "is " + std::to_string(e.nWindow) + "; this engine computes chunks of 100 mel frames (50)");
  if (e.nWindowInfer != 800)
    f.refuse(audioPath + ".n_window_infer",
             "is " + std::to_string(e.nWindowInfer) + "; this engine computes whole-clip windows of 800 mel frames");
  if (e.dModel % e.nHeads != 0) f.refuse(audioPath + ".encoder_attention_heads", "does not divide d_model");
  if (e.dModel % 2 != 0 || e.dModel < 4)
    f.refuse(audioPath + ".d_model", "is " + std::to_string(e.dModel) + "; the sinusoidal positions need an even width of at least 4");
  if (e.outputDim != d.hiddenSize) f.refuse(audioPath + ".output_dim", "differs from text_config.hidden_size");
  if ((d.nHeads + 2 * d.nKVHeads) * d.headDim > (1LL << 20))
    f.refuse(textPath + ".head_dim", "makes query, key and value rows wider than 2^20");
  if (e.dsHiddenSize * e.frontendFrequencies() > (1LL << 20))
    f.refuse(audioPath + ".downsample_hidden_size", "makes the convolutions' output rows wider than 2^20");
  if (f.error) return std::unexpected(std::move(*f.error));
  config.native = native;
  config.rotaryBaseGiven = textConfig.contains("rope_theta") ||
                           (textConfig.contains("rope_parameters") && textConfig["rope_parameters"].is_object() &&
                            textConfig["rope_parameters"].contains("rope_theta"));
  return config;
}

std::expected<void, ModelLoadError> checkQuantizedWidths(const CheckpointConfig& config, const DecoderQuantization& decoder,
                                                         const std::optional<DecoderQuantization::Format>& encoder,
                                                         const std::filesystem::path& file) {
  struct Width {
    std::string key;  // under its section
    std::int64_t value;
    const DecoderQuantization::Format* format;
    const char* tower;
  };
  const auto& d = config.decoder;
  const auto& e = config.encoder;
  std::vector<Width> widths;
  const std::string text = config.textPath() + ".", audio = config.audioPath() + ".";
  if (!decoder.floating) {
    widths.push_back({text + "hidden_size", d.hiddenSize, &decoder.attention, "decoder's attention"});
    widths.push_back({text + "num_attention_heads × head_dim", d.nHeads * d.headDim, &decoder.attention, "decoder's attention"});
    widths.push_back({text + "hidden_size", d.hiddenSize, &decoder.mlp, "decoder's MLP"});
    widths.push_back({text + "intermediate_size", d.intermediateSize, &decoder.mlp, "decoder's MLP"});
    widths.push_back({text + "hidden_size", d.hiddenSize, &decoder.embedding, "decoder's embedding"});
  }
  if (encoder) {
    widths.push_back({audio + "d_model", e.dModel, &*encoder, "audio tower's"});
    widths.push_back({audio + "encoder_ffn_dim", e.ffnDim, &*encoder, "audio tower's"});
    widths.push_back({audio + "downsample_hidden_size × " + std::to_string(e.frontendFrequencies()) + " frequency rows",
                      e.dsHiddenSize * e.frontendFrequencies(), &*encoder, "audio tower's"});
  }
  for (const auto& width : widths)
    if (width.value % width.format->groupSize != 0)
      return std::unexpected(ModelLoadError{
          "read config", file,
          width.key + " is " + std::to_string(width.value) + "; the " + width.tower + " quantization (" +
              width.format->description() + ") takes groups of " + std::to_string(width.format->groupSize) +
              " inputs, which do not divide it"});
  return {};
}

std::expected<CheckpointConfig, ModelLoadError> readCheckpointConfig(const std::filesystem::path& directory) {
  const auto file = directory / "config.json";
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error))
    return std::unexpected(ModelLoadError{"read config", file, "missing"});
  const auto text = platform::readFileText(file, platform::file_limits::document);
  if (!text) return std::unexpected(ModelLoadError{"read config", file, text.error().words()});
  return parseCheckpointConfig(*text, file);
}

std::expected<LoadedModel, ModelLoadError> loadCheckpoint(const std::filesystem::path& directory, const RingLayout& layout) {
  auto config = readCheckpointConfig(directory);
  if (!config) return std::unexpected(std::move(config.error()));
  // Computed as the class that wrote the file computes it, said aloud: the published models' base is 1000000.
  if (!config->rotaryBaseGiven) {
    char base[32];
    std::snprintf(base, sizeof base, "%g", double(config->decoder.ropeTheta));
    checkpointNotice((directory / "config.json").string() + " gives no rotary base (" + config->textPath() +
                     (config->native ? ".rope_parameters" : "") + ".rope_theta): computing with " + base +
                     ", its class's default");
  }
  return loadModel(directory, config->decoder, config->encoder, layout);
}

std::expected<ArrayDictionary, ModelLoadError> loadSafetensors(const std::filesystem::path& directory) {
  auto shards = readShards(directory);
  if (!shards) return std::unexpected(std::move(shards.error()));
  return std::move(shards->arrays);
}

namespace {

// The transformers-native layout names the same tensors otherwise: the audio tower under "model.",
// its two output projections as the multimodal projector's, the text model as "model.language_model.".
std::string thinkerKey(const std::string& key) {
  constexpr std::pair<std::string_view, std::string_view> renamed[] = {
      {"model.audio_tower.", "thinker.audio_tower."},
      {"model.multi_modal_projector.linear_1.", "thinker.audio_tower.proj1."},
      {"model.multi_modal_projector.linear_2.", "thinker.audio_tower.proj2."},
      {"model.language_model.", "thinker.model."},
      {"lm_head.", "thinker.lm_head."},
  };
  for (const auto& [from, to] : renamed)
    if (key.starts_with(from)) return std::string(to) + key.substr(from.size());
  return key;
}

// Whether two arrays hold the same values of the same type and shape, bit for bit.
bool sameBits(const mx::array& a, const mx::array& b) {
  if (a.dtype() != b.dtype() || a.shape() != b.shape()) return false;
  const mx::array x = mx::contiguous(a), y = mx::contiguous(b);
  mx::eval(std::vector<mx::array>{x, y});
  return std::memcmp(x.raw_data(), y.raw_data(), x.data_size() * x.itemsize()) == 0;
}

}  // namespace

std::expected<ThinkerWeights, ModelLoadError> loadThinkerWeights(const std::filesystem::path& directory) {
  auto shards = readShards(directory);
  if (!shards) return std::unexpected(std::move(shards.error()));
  ThinkerWeights weights;
  for (auto& [stored, value] : shards->arrays) {
    const std::string key = thinkerKey(stored);
    if (key != stored) weights.storedNames.insert_or_assign(key, stored);
    weights.files.insert_or_assign(key, shards->files.at(stored));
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
  if (auto applied = applyWeights(*model.decoder, weights->decoder, decoderPrefix, *weights, "load decoder weights", directory);
      !applied)
    return std::unexpected(std::move(applied.error()));
  if (auto applied = applyWeights(*model.encoder, weights->encoder, encoderPrefix, *weights, "load encoder weights", directory);
      !applied)
    return std::unexpected(std::move(applied.error()));
  const auto fileOf = [&](const std::string& key) {
    const auto file = weights->files.find(key);
    return file == weights->files.end() ? directory : file->second;
  };
  // The output head. Tied embeddings make the token embedding the head, as the official code ties them
  // at load, whatever the files hold under the head's name (the published repositories list a copy);
  // transformers 5, which writes the native names, leaves a tied pair untied when the files hold a head
  // that differs, and so does this. Untied ones take the files' head, unless it is the embedding bit for
  // bit: then one matrix serves.
  const auto head = weights->other.find(std::string(headKey));
  const auto embedding = weights->decoder.find("embed_tokens.weight");
  const bool headIsEmbedding = head != weights->other.end() && embedding != weights->decoder.end() &&
                               sameBits(head->second, embedding->second);
  const bool nativeHead = head != weights->other.end() && weights->storedName(head->first) != head->first;
  if (!decoderConfig.tieWordEmbeddings && head == weights->other.end())
    return std::unexpected(ModelLoadError{"load output head", directory,
                                          std::string(headKey) + " is missing, and config.json does not tie the "
                                                                 "embeddings (tie_word_embeddings false)"});
  if (head != weights->other.end()) {
    const std::string where = fileOf(head->first).string() + ": " + weights->storedName(head->first);
    if (!decoderConfig.tieWordEmbeddings || (nativeHead && !headIsEmbedding)) {
      const mx::Shape want{int32_t(decoderConfig.vocabSize), int32_t(decoderConfig.hiddenSize)};
      if (head->second.shape() != want)
        return std::unexpected(ModelLoadError{"load output head", fileOf(head->first),
                                              weights->storedName(head->first) + " has shape " +
                                                  mx::shape_text(head->second.shape()) + ", the model's head " +
                                                  mx::shape_text(want)});
      if (!headIsEmbedding) {
        if (decoderConfig.tieWordEmbeddings)
          checkpointNotice(where + " differs from the token embedding; config.json ties them (tie_word_embeddings "
                                   "true), but as transformers 5 loads these names, the file's head is the head");
        model.decoder->useUntiedHead(head->second);
        mx::eval(std::vector<mx::array>{head->second});
        materialise({head->second});
      }
    } else if (!headIsEmbedding) {
      checkpointNotice(where + " differs from the token embedding; config.json ties them (tie_word_embeddings true), "
                               "so the embedding is the head");
    }
    weights->other.erase(head);
  }
  // Keys outside both towers (another model's parts the files carry) are put aside, named once.
  if (!weights->other.empty()) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : weights->other) keys.push_back(weights->storedName(key));
    std::ranges::sort(keys);
    std::string line = directory.string() + ": put aside " + std::to_string(keys.size()) +
                       (keys.size() == 1 ? " tensor" : " tensors") + " outside the audio tower and the text model:";
    for (const auto& key : keys) line += " " + key;
    checkpointNotice(line);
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
  // The transformers-native form's one tokenizer file holds the same vocabulary.
  if (std::filesystem::is_regular_file(folder / "tokenizer.json", error)) return folder / "tokenizer.json";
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
