#include "engine/vortel/vortel_joint.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/vortel/vortel_kernels.h"
#include "engine/vortel/vortel_linear.h"

namespace tamsel::engine::VortelJoint {

namespace {

MLXPack::Failure layoutError(const std::string& name, const std::string& what) {
  return MLXPack::Failure::format("vortel_columns: " + name + ": " + what);
}

}  // namespace

std::expected<std::map<std::string, Columns>, MLXPack::Failure> columns(const VortelMetadata& metadata) {
  std::map<std::string, Columns> out;
  const auto found = metadata.find("vortel_columns");
  if (found == metadata.end()) return out;
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(found->second);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(MLXPack::Failure::format(e.what()));
  }
  if (!json.is_object()) return std::unexpected(layoutError("(top level)", "not an object"));
  for (const auto& [name, entry] : json.items()) {
    if (!entry.is_object() || !entry.contains("columns") || !entry.contains("shape"))
      return std::unexpected(layoutError(name, "needs \"columns\" and \"shape\""));
    const auto& c = entry["columns"];
    const auto& s = entry["shape"];
    if (!c.is_number_integer()) return std::unexpected(layoutError(name, "\"columns\" is not an integer"));
    if (!s.is_array()) return std::unexpected(layoutError(name, "\"shape\" is not an array"));
    // A count beyond int64 becomes −1, which no geometry accepts.
    Columns joint{c.is_number_unsigned() && c.get<uint64_t>() > uint64_t(INT64_MAX) ? -1 : c.get<int64_t>(), {}};
    for (const auto& d : s) {
      if (!d.is_number_integer() || (d.is_number_unsigned() && d.get<uint64_t>() > uint64_t(INT64_MAX)))
        return std::unexpected(layoutError(name, "\"shape\" holds a value that is not an integer"));
      joint.shape.push_back(d.get<int64_t>());
    }
    out.emplace(name, std::move(joint));
  }
  return out;
}

bool geometryFits(const Columns& joint, int64_t O, int64_t codesWidth) {
  if (joint.columns < 1 || joint.columns > 2 * codesWidth || joint.shape.size() != 4 || joint.shape[0] != O)
    return false;
  int64_t product = 1;
  for (size_t i = 1; i < 4; ++i) {
    // Positive entries whose product stays within columns (no overflow on the way).
    if (joint.shape[i] < 1 || joint.shape[i] > joint.columns / product) return false;
    product *= joint.shape[i];
  }
  return product == joint.columns;
}

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

std::expected<mx::array, MLXPack::Failure> denseKernel(const mx::array& codes, const mx::array& scale,
                                                       const mx::array& meanQ, const mx::array& meanX,
                                                       const Columns& joint) {
  if (!geometryFits(joint, codes.shape(0), codes.shape(1)))
    return std::unexpected(MLXPack::Failure::format("VORTEL convolution geometry " + shapeText(joint.shape)));
  const mx::array bits = VortelKernels::reconstruct(codes, scale, meanQ, meanX);
  const mx::array kept = bits[mx::colon, mx::range(0, joint.columns)];
  mx::Shape shape;
  for (int64_t d : joint.shape) shape.push_back(static_cast<int32_t>(d));
  return mx::contiguous(mx::transpose(mx::reshape(mx::view(mx::contiguous(kept), mx::bfloat16), shape), {0, 2, 3, 1}));
}

std::vector<std::string> packedBases(const VortelTower& weights) {
  std::vector<std::string> bases;
  static const std::string suffix = ".codes";
  for (const auto& [name, _] : weights)
    if (name.size() > suffix.size() && name.ends_with(suffix)) bases.push_back(name.substr(0, name.size() - suffix.size()));
  std::sort(bases.begin(), bases.end());
  return bases;
}

bool wellFormed(const VortelTower& weights, const std::string& base) {
  const auto codes = weights.find(base + ".codes"), scale = weights.find(base + ".scale"),
             meanQ = weights.find(base + ".mean_q"), meanX = weights.find(base + ".mean_x");
  if (codes == weights.end() || scale == weights.end() || meanQ == weights.end() || meanX == weights.end()) return false;
  if (weights.contains(base + ".weight")) return false;
  return VortelLinear::validate(codes->second, scale->second, meanQ->second, meanX->second);
}

std::expected<void, MLXPack::Failure> foldAffine(VortelTower& weights, const std::map<std::string, Columns>& columns,
                                                 const std::string& prefix) {
  for (const std::string& base : packedBases(weights)) {
    if (!wellFormed(weights, base)) return std::unexpected(MLXPack::Failure::format("Malformed VORTEL weight: " + base));
    const mx::array codes = weights.extract(base + ".codes").mapped(), scale = weights.extract(base + ".scale").mapped(),
                    meanQ = weights.extract(base + ".mean_q").mapped(),
                    meanX = weights.extract(base + ".mean_x").mapped();
    if (const auto joint = columns.find(prefix + base + ".weight"); joint != columns.end()) {
      auto kernel = denseKernel(codes, scale, meanQ, meanX, joint->second);
      if (!kernel) return std::unexpected(kernel.error());
      weights.insert_or_assign(base + ".weight", *kernel);
      continue;
    }
    const mx::array s = mx::squeeze(scale, 2);
    weights.insert_or_assign(base + ".weight", mx::view(codes, mx::uint32));
    weights.insert_or_assign(base + ".scales", mx::astype(s, mx::bfloat16));
    weights.insert_or_assign(base + ".biases",
                             mx::astype(mx::subtract(mx::squeeze(meanX, 2), mx::multiply(s, mx::squeeze(meanQ, 2))),
                                        mx::bfloat16));
  }
  return {};
}

}  // namespace tamsel::engine::VortelJoint
