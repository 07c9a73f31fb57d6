#pragma once
// Quantised weights in mlx's exact layouts, and the products that read them without expanding them.
//
// Every mode packs codes along the last axis of a row as a little-endian bit stream in uint32 words
// (value j of a row in bits [j·bits, (j+1)·bits) of the stream; 8-bit codes are the row's bytes in
// order): w [O, K] becomes wq [O, K·bits/32] uint32 with one scale per group of the row.
//   affine  bits 2, 3, 4, 5, 6, 8; groups 32, 64, 128; w ≈ scale·q + bias, scales and biases [O, K/g]
//           in the weights' type; the group's edge value (its min or max) is exact.
//   mxfp4   E2M1 values, groups of 32, E8M0 (uint8, 2^(e−127)) scales; no biases.
//   mxfp8   E4M3 values, groups of 32, E8M0 scales.
//   nvfp4   E2M1 values, groups of 16, E4M3 (uint8) scales, optional float32 global scale.
// Dequantisation is exact: each weight is float32(scale)·value (+ float32(bias)) in float32 (two
// separately rounded steps, no fused multiply-add), rounded once to the output type.
#include <optional>
#include <string>
#include <vector>

#include "mx/core/array.h"

namespace tamsel::mx {

enum class QuantizationMode { affine, mxfp4, mxfp8, nvfp4 };
// "affine", "mxfp4", "mxfp8", "nvfp4" and back; an unknown name is an Error.
QuantizationMode quantization_mode(const std::string& name);
std::string quantization_mode_name(QuantizationMode mode);
// The mode's default group size and bits (affine 64 and 4; mxfp4 32, 4; mxfp8 32, 8; nvfp4 16, 4).
std::pair<int, int> quantization_defaults(QuantizationMode mode);

// {wq, scales, biases} for affine, {wq, scales} for the floating modes. w's last axis must be a
// multiple of the group size.
std::vector<array> quantize(const array& w, std::optional<int> group_size = std::nullopt,
                            std::optional<int> bits = std::nullopt, const std::string& mode = "affine",
                            const std::optional<array>& global_scale = std::nullopt, StreamOrDevice s = {});
// The weights back, [..., K] in dtype (default: the scales' type for affine, bfloat16 otherwise).
array dequantize(const array& w, const array& scales, const std::optional<array>& biases = std::nullopt,
                 std::optional<int> group_size = std::nullopt, std::optional<int> bits = std::nullopt,
                 const std::string& mode = "affine", const std::optional<array>& global_scale = std::nullopt,
                 std::optional<Dtype> dtype = std::nullopt, StreamOrDevice s = {});
// x · Wᵀ (transpose, the linear layer's product; W [O, K] quantised) or x · W (W [K, O] quantised):
// x [..., K] → [..., O] in x's type. Up to 64 rows stream the codes (one or two rows decode them in
// registers, more share each tile of weights decoded once), threading across output columns, and each
// row's result does not depend on the other rows; more rows of 8-bit affine codes stream in blocks of
// rows (on the vector paths, so each row keeps the bits it gets alone), and more of any other codes
// dequantise tiles of W and use sgemm.
array quantized_matmul(const array& x, const array& w, const array& scales,
                       const std::optional<array>& biases = std::nullopt, bool transpose = true,
                       std::optional<int> group_size = std::nullopt, std::optional<int> bits = std::nullopt,
                       const std::string& mode = "affine", const std::optional<array>& global_scale = std::nullopt,
                       StreamOrDevice s = {});

namespace fp {
// The 8-bit and 4-bit float formats of the microscaling modes, as float32 values and back
// (round to nearest even, saturating at the largest finite value).
float e2m1_to_float(uint8_t code);
uint8_t float_to_e2m1(float v);
float e4m3_to_float(uint8_t code);
uint8_t float_to_e4m3(float v);
float e8m0_to_float(uint8_t code);
}  // namespace fp

}  // namespace tamsel::mx
