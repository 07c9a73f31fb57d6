#pragma once
// VortelJoint: convolution kernels stored as Vortel matrices ("vortel_columns" metadata), and the fold
// of a packed tower into mx's affine 4-bit, group-128 quantized form.
//
// A joint tensor is a kernel [O, a, b, c] (output channels, input channels, kernel height, width)
// flattened to rows of `columns` = a · b · c real columns, padded to a multiple of 128; its dense form is
// the trimmed [O, columns] matrix reshaped to `shape` and made channels last, [O, b, c, a].
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "engine/pack_format/mlx_pack_failure.h"
#include "engine/vortel/vortel_tower.h"
#include "mx/mx.h"

namespace tamsel::engine::VortelJoint {

struct Columns {
  int64_t columns = 0;         // real columns of each row
  std::vector<int64_t> shape;  // the dense kernel, [O, in, kh, kw]
};

// The "vortel_columns" table of the metadata by full tensor name ("encoder.conv2d1.weight"); empty
// when absent. A JSON or decoding error is passed on with its text.
std::expected<std::map<std::string, Columns>, MLXPack::Failure> columns(const VortelMetadata& metadata);

// Whether a joint entry fits a packed matrix of O rows and codes width w: four positive shape entries,
// the first O, the other three multiplying to columns, and 1 ≤ columns ≤ 2 · w.
bool geometryFits(const Columns& joint, int64_t O, int64_t codesWidth);
// "[64, 1, 3, 3]".
std::string shapeText(const std::vector<int64_t>& shape);

// The dense bfloat16 convolution kernel [O, kh, kw, in] of a joint entry, reconstructed with the
// reconstruction kernel; a geometry that does not fit fails with "VORTEL convolution geometry " + shape.
std::expected<mx::array, MLXPack::Failure> denseKernel(const mx::array& codes, const mx::array& scale,
                                                       const mx::array& meanQ, const mx::array& meanX,
                                                       const Columns& joint);

// Rewrites every packed set of the tower (bases in byte order) for mx's affine quantized layers with
// 4 bits and group 128: "<base>.weight" the codes read as uint32 words [O, K/8], "<base>.scales" the
// scale [O, K/128] and "<base>.biases" meanX − scale · meanQ, both bfloat16; a joint entry (looked up as
// prefix + base + ".weight") becomes its dense kernel. Fails with "Malformed VORTEL weight: " + base or
// the geometry message; bases before the failing one stay rewritten.
std::expected<void, MLXPack::Failure> foldAffine(VortelTower& weights, const std::map<std::string, Columns>& columns,
                                                 const std::string& prefix);

// The packed bases of a tower: the names ending in ".codes" without it, in byte order.
std::vector<std::string> packedBases(const VortelTower& weights);
// Whether the tower holds the base's codes and statistics as a valid packed set and no dense weight.
bool wellFormed(const VortelTower& weights, const std::string& base);

}  // namespace tamsel::engine::VortelJoint
