#pragma once
// The audio encoder's streaming execution modes. They use the encoder's layers and weights unchanged
// and differ only in which rows are computed and which rows each row may attend to:
//   span encoding   — a run of chunks from scratch, with full, chunk-causal or banded attention;
//   cached chunks   — one chunk against the keys and values of earlier settled chunks (EncoderSpanCache);
//   tail encoding   — only the unsettled tail, attending to the frozen chunks of an EncoderFrozenStore
//                     and staging the chunks that settle in this pass.
// Chunks are [B, N, melBins, 2 · nWindow] normalised log-mel; a chunk gives rowsPerChunk (13) rows.
#include <cstdint>
#include <optional>
#include <span>

#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/encoder_stream/encoder_band.h"
#include "engine/encoder_stream/encoder_frozen_store.h"
#include "engine/encoder_stream/encoder_fusion.h"
#include "engine/encoder_stream/encoder_span_cache.h"

namespace tamsel::engine {

// Rows [B, R, outputDim] of a span of chunks: every row sees the whole span, or (chunkCausal) its own
// and earlier chunks only, or the chunks of a band around its own. chunkCausal together with a band
// is a programming error.
mx::array encodeSpan(Qwen3AudioEncoder& encoder, const mx::array& chunks, std::optional<int64_t> lastChunkFrames,
                     bool chunkCausal, const std::optional<EncoderBand>& band);

// Every window [W, melBins, 100] encoded on its own: [W, 13, outputDim].
mx::array encodeWindows(Qwen3AudioEncoder& encoder, const mx::array& windows);

// Additive mask [1, 1, n, n], n = chunks · rows: a row sees its own and earlier chunks. Built once per
// (chunks, rows) and kept in the encoder's mask cache.
mx::array chunkCausalMask(Qwen3AudioEncoder& encoder, int64_t chunks, int64_t rows);

// Rows [1, 13, outputDim] of one full chunk [1, melBins, 100] attending to the cache and itself. A
// complete chunk settles: its keys and values join the cache. An incomplete one leaves the cache as it
// was, so it can be encoded again on the next pulse.
mx::array encodeChunk(Qwen3AudioEncoder& encoder, const mx::array& chunk, bool complete, EncoderSpanCache& cache);

// Rows [1, L, outputDim] of the tail's front-end rows [1, L, dModel] attending to the frozen rows of
// `frozen` (in its key order) and to themselves, under an optional mask over [L, P + L]. The chunks at
// the tail positions in `settle` are staged in the store, layer by layer; the caller commits them.
// When the encoder's layers are fused (fuseLayers), the fused pass runs with `fusion`'s projections.
mx::array encodeTail(const Qwen3AudioEncoder& encoder, const mx::array& frontend, int64_t rowsPerChunk,
                     EncoderFrozenStore& frozen, std::span<const int64_t> settle, const std::optional<mx::array>& mask,
                     const EncoderFusion* fusion = nullptr);

// The same from the tail's chunks [1, N, melBins, 100]; only complete chunks may settle.
mx::array encodeTailChunks(const Qwen3AudioEncoder& encoder, const mx::array& chunks,
                           std::optional<int64_t> lastChunkFrames, EncoderFrozenStore& frozen,
                           std::span<const int64_t> settle, const std::optional<mx::array>& mask,
                           const EncoderFusion* fusion = nullptr);

}  // namespace tamsel::engine
