#pragma once
// Builders of punctuation-edges resource folders (in platform::testing::TempFolder folders) for the
// tests and the benchmark: a safetensors writer, and a model whose weights are all zero except the output biases (so
// its probabilities are the softmax of those biases).
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/temp_folder.h"

namespace tamsel::ime_model::testing {

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

// Single to half precision, rounding to nearest; enough for the normal values tests use.
inline std::uint16_t floatToHalf(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  if ((bits & 0x7FFFFFFFu) == 0 || exponent <= 0) return sign;
  const std::uint32_t mantissa = (bits >> 13) & 0x3FFu;
  std::uint32_t half = (static_cast<std::uint32_t>(exponent) << 10) | mantissa;
  if (bits & 0x1000u) ++half;
  return static_cast<std::uint16_t>(sign | half);
}

struct Tensor {
  std::string name;
  std::vector<std::int64_t> shape;
  std::vector<float> values;  // zeros when empty
};

// The safetensors bytes of the tensors, F16, laid out in order; header lets a test mend entries.
inline std::string safetensorsBytes(const std::vector<Tensor>& tensors,
                                    const std::function<void(nlohmann::json&)>& mendHeader = {}) {
  nlohmann::json header = nlohmann::json::object();
  std::string data;
  for (const auto& tensor : tensors) {
    std::int64_t count = 1;
    for (auto size : tensor.shape) count *= size;
    const auto begin = data.size();
    for (std::int64_t i = 0; i < count; ++i) {
      const std::uint16_t half = tensor.values.empty() ? 0 : floatToHalf(tensor.values[static_cast<std::size_t>(i)]);
      data += static_cast<char>(half & 0xFF);
      data += static_cast<char>(half >> 8);
    }
    header[tensor.name] = {{"dtype", "F16"}, {"shape", tensor.shape}, {"data_offsets", {begin, data.size()}}};
  }
  if (mendHeader) mendHeader(header);
  const std::string text = header.dump();
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((static_cast<std::uint64_t>(text.size()) >> (8 * i)) & 0xFF);
  return bytes + text + data;
}

// Every tensor of one task with zero weights, except the output bias.
inline std::vector<Tensor> biasOnlyTensors(std::int64_t vocabularySize, const std::vector<float>& outputBias) {
  const auto classes = static_cast<std::int64_t>(outputBias.size());
  std::vector<Tensor> tensors{{"emb.weight", {vocabularySize + 3, 64}, {}},
                              {"pos", {113, 64}, {}},
                              {"inp.weight", {128, 64, 1}, {}},
                              {"inp.bias", {128}, {}}};
  for (int i = 0; i < 5; ++i) {
    const std::string prefix = "blocks." + std::to_string(i) + ".";
    for (Tensor t :
         {Tensor{"conv.weight", {128, 128, 3}, {}}, Tensor{"norm.weight", {128}, {}}, Tensor{"norm.bias", {128}, {}},
          Tensor{"conv.bias", {128}, {}}, Tensor{"mix.weight", {128, 128, 1}, {}}, Tensor{"mix.bias", {128}, {}}}) {
      t.name = prefix + t.name;
      tensors.push_back(t);
    }
  }
  for (const Tensor& t : {Tensor{"norm.weight", {128}, {}}, Tensor{"norm.bias", {128}, {}},
                          Tensor{"head.0.weight", {128, 512}, {}}, Tensor{"head.0.bias", {128}, {}},
                          Tensor{"head.2.weight", {classes, 128}, {}}, Tensor{"head.2.bias", {classes}, outputBias}}) {
    tensors.push_back(t);
  }
  return tensors;
}

inline nlohmann::json smallConfig(const std::vector<std::string>& startClasses,
                                  const std::vector<std::string>& endClasses) {
  return {{"schema", "tamsel-punct-edges/1"},
          {"left", 64},
          {"right", 48},
          {"vocab", {{"a", 3}, {"b", 4}, {".", 5}}},
          {"start_classes", startClasses},
          {"end_classes", endClasses}};
}

// A resource folder whose start probabilities are softmax(startBias) and end ones softmax(endBias).
inline void writeBiasOnlyResources(const std::filesystem::path& directory, const std::vector<std::string>& startClasses,
                                   const std::vector<float>& startBias, const std::vector<std::string>& endClasses,
                                   const std::vector<float>& endBias) {
  writeFile(directory / "config.json", smallConfig(startClasses, endClasses).dump());
  writeFile(directory / "punct-edges-start.safetensors", safetensorsBytes(biasOnlyTensors(3, startBias)));
  writeFile(directory / "punct-edges-end.safetensors", safetensorsBytes(biasOnlyTensors(3, endBias)));
}

}  // namespace tamsel::ime_model::testing
