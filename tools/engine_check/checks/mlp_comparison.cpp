#include "tools/engine_check/checks/mlp_comparison.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/base/check.h"
#include "platform/os/json.h"

namespace tamsel::engine {
namespace {

nlohmann::json valueOf(const RewindMLPComparison& c) {
  nlohmann::json value{{"layer", c.layer},
                       {"actual", c.actual},
                       {"expected", c.expected},
                       {"shapeMatches", c.shapeMatches},
                       {"dtypeMatches", c.dtypeMatches},
                       {"bitwiseExact", c.bitwiseExact},
                       {"nonfiniteElements", c.nonfiniteElements}};
  if (c.maxAbsolute) value["maxAbsolute"] = *c.maxAbsolute;
  return value;
}

int64_t nonfinite(const std::vector<float>& values) {
  return std::ranges::count_if(values, [](float v) { return (std::bit_cast<uint32_t>(v) & 0x7fffffffu) > 0x7f7fffffu; });
}

}  // namespace

std::string RewindMLPComparison::json() const { return platform::plainJSON(valueOf(*this)).value(); }

bool RewindMLPTraceResult::transparent() const {
  return std::ranges::all_of(comparisons, [](const auto& c) { return c.nonfiniteElements == 0 && c.bitwiseExact; });
}

std::string RewindMLPTraceResult::json() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : comparisons) list.push_back(valueOf(c));
  return platform::plainJSON({{"layers", layers}, {"tensors", tensors}, {"comparisons", list}}).value();
}

RewindMLPComparison compareGoldenMLP(int64_t layer, const std::string& actualName, const std::string& expectedName,
                                     const std::map<std::string, mx::array>& arrays) {
  const auto a = arrays.find(actualName), e = arrays.find(expectedName);
  TAMSEL_CHECK(a != arrays.end() && e != arrays.end(), "MLP comparison: a stage name not in the map");
  RewindMLPComparison c{.layer = layer, .actual = actualName, .expected = expectedName};
  c.shapeMatches = a->second.shape() == e->second.shape();
  c.dtypeMatches = a->second.dtype() == e->second.dtype();
  const std::vector<float> x = mx::astype(a->second, mx::float32).to_vector<float>();
  const std::vector<float> y = mx::astype(e->second, mx::float32).to_vector<float>();
  c.nonfiniteElements = nonfinite(x) + nonfinite(y);
  if (!c.shapeMatches) return c;
  if (c.nonfiniteElements == 0 && !x.empty()) {
    float largest = 0;
    for (size_t i = 0; i < x.size(); ++i) largest = std::max(largest, std::abs(x[i] - y[i]));
    c.maxAbsolute = largest;
  }
  if (c.dtypeMatches) {
    const mx::array p = mx::contiguous(a->second), q = mx::contiguous(e->second);
    c.bitwiseExact = p.nbytes() == q.nbytes() && std::memcmp(p.raw_data(), q.raw_data(), p.nbytes()) == 0;
  }
  return c;
}

}  // namespace tamsel::engine
