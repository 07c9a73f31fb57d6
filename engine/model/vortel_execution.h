#pragma once
// Packed Vortel execution of the two towers. It lives here, above the decoder, the encoder and
// engine/vortel, so that vortel's layers and kernels stay below the towers that use them.
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/pack_format/mlx_pack_failure.h"
#include "engine/vortel/vortel_joint.h"
#include "engine/vortel/vortel_tower.h"

namespace tamsel::engine {

// The decoder's token embedding from "embed_tokens.codes" and its statistics ("Malformed VORTEL
// embedding" when they do not fit; nothing happens without codes).
std::expected<void, MLXPack::Failure> usePackedVortelEmbedding(Qwen3Decoder& decoder, VortelTower& weights);
// Every other packed base of the decoder as a VortelLinear ("Malformed VORTEL projection: " + base),
// returning the bases in byte order. The tower is rewritten to hold what the new layers load
// ("<base>.weight" is the codes; the statistics stay); a base that names no layer fails with the
// module update's text.
std::expected<std::vector<std::string>, MLXPack::Failure> usePackedVortelProjections(Qwen3Decoder& decoder,
                                                                                      VortelTower& weights);

// Every packed base of the encoder becomes a VortelLinear with its dense bias, except those with a
// joint entry ("encoder." + base + ".weight" in columns), whose convolution kernels come back dense.
// Returns the VortelLinear bases in byte order; fails with "Malformed VORTEL encoder weight: " + base
// or "VORTEL convolution geometry " + shape.
std::expected<std::vector<std::string>, MLXPack::Failure> usePackedVortel(
    Qwen3AudioEncoder& encoder, VortelTower& weights, const std::map<std::string, VortelJoint::Columns>& columns);

}  // namespace tamsel::engine
