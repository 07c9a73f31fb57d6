#include "engine/diagnostics/numerics_dump.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>

#include <nlohmann/json.hpp>

#include "platform/os/json.h"

namespace tamsel::engine {
namespace {

struct DumpFile {
  std::mutex lock;
  std::FILE* file = nullptr;  // stays open for the process's life
  int64_t serial = 0;
};

DumpFile& dumpFile() {
  static DumpFile* dump = [] {
    auto* opened = new DumpFile;
    const char* path = std::getenv(NumericsDump::environmentVariable);
    if (path && *path) opened->file = std::fopen(path, "w");
    return opened;
  }();
  return *dump;
}

nlohmann::json candidates(const std::vector<std::vector<NumericsDump::Candidate>>& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& c : row) entries.push_back({{"token", c.token}, {"logit", c.logit}});
    out.push_back(std::move(entries));
  }
  return out;
}

}  // namespace

std::string NumericsDump::Line::json() const {
  nlohmann::json j{{"n", n}, {"kind", kind}};
  auto set = [&](const char* key, const auto& value) {
    if (value) j[key] = *value;
  };
  set("primerAudio", primerAudio);
  set("prefix", prefix);
  set("prefixRows", prefixRows);
  set("pass", pass);
  set("mel", mel);
  set("out", out);
  set("handed", handed);
  set("index", index);
  set("rows", rows);
  set("hidden", hidden);
  set("logits", logits);
  if (top) j["top"] = candidates(*top);
  if (top32) j["top32"] = candidates(*top32);
  auto text = platform::plainJSON(j);
  return text ? *text : std::string();
}

bool NumericsDump::enabled() { return dumpFile().file != nullptr; }

void NumericsDump::write(Line line) {
  auto& dump = dumpFile();
  if (!dump.file) return;
  std::lock_guard guard(dump.lock);
  line.n = ++dump.serial;
  const std::string text = line.json();
  if (text.empty()) return;
  std::fputs(text.c_str(), dump.file);
  std::fputc('\n', dump.file);
  std::fflush(dump.file);
}

std::vector<std::vector<NumericsDump::Candidate>> NumericsDump::top(const mx::array& array, int64_t k) {
  const int64_t width = array.ndim() == 0 ? 1 : array.shape().back();
  const int64_t rows = width == 0 ? 0 : array.size() / width;
  const std::vector<float> values = array.to_vector<float>();
  const float* data = values.data();
  std::vector<std::vector<Candidate>> out(rows);
  std::vector<int32_t> order(width);
  const int64_t take = std::clamp<int64_t>(k, 0, width);
  for (int64_t r = 0; r < rows; ++r) {
    const float* row = data + r * width;
    std::iota(order.begin(), order.end(), 0);
    std::partial_sort(order.begin(), order.begin() + take, order.end(),
                      [&](int32_t a, int32_t b) { return row[a] > row[b] || (row[a] == row[b] && a < b); });
    for (int64_t i = 0; i < take; ++i) out[r].push_back({order[i], row[order[i]]});
  }
  return out;
}

std::string NumericsDump::hash(std::span<const uint8_t> bytes) {
  uint64_t value = 0xcbf29ce484222325ull;
  for (uint8_t byte : bytes) {
    value ^= byte;
    value *= 0x100000001b3ull;
  }
  char text[17];
  const auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
  return std::string(text, end);
}

std::string NumericsDump::hash(std::span<const float> values) {
  static_assert(std::endian::native == std::endian::little);
  return hash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(values.data()), values.size_bytes()));
}

}  // namespace tamsel::engine
