#pragma once
// The golden-vector entry points of a developer tool, over an inference service's own model: weight
// export, replay and bit-exact verification of a folder of decoder captures, the MLP stage export of a
// verified decoder trace, and the rotary-embedding calibration. (The layer trace of one capture is
// InferenceService::traceGoldenDecoderVector.)
//
// Verification and the two exports need a quiet service: no open session, no golden recorder, no decoder
// trace (asking otherwise stops the process, so that a running session is never disturbed). Replays run
// on a fresh ring of their own. Capture and trace files are outside input: a missing array, another
// shape or element type, or another ring layout is a coded error, never an out-of-range read. Diagnostic
// files are created exclusively: an entry already at the path ends the call before any work.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "tools/engine_check/checks/golden_check_error.h"
#include "tools/engine_check/checks/mlp_comparison.h"
#include "engine/streaming/inference_service.h"

namespace tamsel::engine {

// "decoder.safetensors" (every decoder parameter but "research_adapters.…", first) and
// "encoder.safetensors" in the folder (made when missing); both written over.
std::expected<void, GoldenCheckError> exportGoldenWeights(const InferenceService& service,
                                                          const std::filesystem::path& folder);

// Replays every "decoder-*.safetensors" of the folder in name order and demands a residual of exactly 0
// for the hidden rows, the last logits and every layer's keys and values after the forward
// ("RewindGoldenReplay" 1: "<file>: <array> residual <r>"); returns how many were verified.
std::expected<int64_t, GoldenCheckError> verifyGoldenDecoderVectors(InferenceService& service,
                                                                    const std::filesystem::path& folder);

// The MLP stages of each listed layer on the trace's "post_attention_norm", with the trace's "mlp_down"
// as "captured_down", compared in seven pairs and written under "layer.%02d.<stage>" ("RewindMLPTrace"
// 1–4).
std::expected<RewindMLPTraceResult, GoldenCheckError> exportGoldenMLPStages(InferenceService& service,
                                                                            const std::filesystem::path& trace,
                                                                            std::span<const int64_t> layers,
                                                                            const std::filesystem::path& output);

// Layer 0's rotary embedding of the 163-position basis, with its metadata ("RewindDecoderTrace" 10 over
// an existing file).
std::expected<void, GoldenCheckError> exportGoldenRoPECalibration(InferenceService& service,
                                                                  const std::filesystem::path& output);

}  // namespace tamsel::engine
