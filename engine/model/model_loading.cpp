#include "engine/model/model_loading.h"

#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/file.h"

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
  const auto text = platform::readFileText(index);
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

std::optional<std::string> homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buffer(16384);
  passwd entry{}, *found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return std::nullopt;
}

}  // namespace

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
  model.cache = std::make_shared<RingKVCache>(layout, decoderConfig.nLayers, decoderConfig.nKVHeads,
                                              decoderConfig.headDim, 1, mx::float16);
  return model;
}

std::optional<std::filesystem::path> resolveHFCachePath(const std::string& repo) {
  std::string root;
  if (const char* home = std::getenv("HF_HOME")) {
    root = std::string(home) + "/hub";
  } else if (const char* cache = std::getenv("HF_HUB_CACHE")) {
    root = cache;
  } else if (const auto user = homeFolder()) {
    root = *user + "/.cache/huggingface/hub";
  } else {
    return std::nullopt;
  }
  std::string name = "models--";
  for (const char c : repo) {
    if (c == '/') {
      name += "--";
    } else {
      name += c;
    }
  }
  const std::string folder = root + "/" + name;
  const auto bytes = platform::readFileBytes(folder + "/refs/main");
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
