#include "engine/decoder/qwen3_decoder_config.h"

namespace tamsel::engine {

const Qwen3DecoderConfig Qwen3DecoderConfig::qwen3ASR_1_7B{2048, 28, 16, 8, 128, 6144, 151936, 1e-6f, 1000000.0f, true};
const Qwen3DecoderConfig Qwen3DecoderConfig::qwen3ASR_0_6B{1024, 28, 16, 8, 128, 3072, 151936, 1e-6f, 1000000.0f, true};
const Qwen3DecoderConfig Qwen3DecoderConfig::qwen3ForcedAligner{1024, 28,      16,    8,          128,
                                                                3072, 152064, 1e-6f, 1000000.0f, false};

}  // namespace tamsel::engine
