#pragma once
// Internal to engine/vortel: what the decoder's and the encoder's packed execution share.
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/pack_format/mlx_pack_failure.h"
#include "engine/vortel/vortel_tower.h"
#include "mx/nn/module.h"

namespace tamsel::engine::vortel {

enum class Layer { linear, embedding };
// Whether the kernels take a packed matrix of these codes (K % 256 == 0, O % 64 == 0) and, when `module`
// holds a module at that path, it is a layer of that kind with the same (output, input) shape. Pack data
// is outside input: a matrix that fails this is refused at load, never handed to a kernel or put in
// place of a module of another kind.
bool fitsLayer(const mx::nn::Module& module, const std::string& path, const mx::array& codes, Layer kind);

// Puts the layers in place with one module update; an mx error (a path that names no layer) is passed
// on as a failure with its text.
std::expected<void, MLXPack::Failure> replaceLayers(mx::nn::Module& module,
                                                    const std::vector<std::pair<std::string, mx::nn::ModulePtr>>& layers);

}  // namespace tamsel::engine::vortel
