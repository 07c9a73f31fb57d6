#pragma once
// Test support: the two models of file transcription as tiny random-weight folders in the real
// layouts, a transcription pack ("model.safetensors" and a Qwen3 "vocab.json") and an aligner pack, for
// the loaders, the windowed transcriber, the job and the kill-and-resume program. The transcriber's
// towers carry the real vocabulary size (the prompt ids are fixed) and its end-of-turn embedding row is
// scaled up, so that greedy decodes of noise end after a few words rather than in the runaway budget.
#include <cstdint>
#include <filesystem>

namespace tamsel::engine::FileTranscription::testing {

// The shapes both packs and the checkpoint loaders use; lives until the process ends (the aligner's presets and the pack
// loader's architecture table are process-wide).
void useTinyShapes();

struct TinyTranscriberPack {
  std::uint64_t seed = 1;
  float endBias = 4.0f;  // the scale of the end-of-turn embedding row
};
// dir/"model.safetensors" (floating decoder and encoder) and dir/"vocab.json": every id below 151643
// has a piece, most of them a word with a leading space ("Ġw17"), some a word's continuation ("18") and
// some a comma.
void writeTranscriberPack(const std::filesystem::path& dir, const TinyTranscriberPack& pack = {});
// The same towers as a checkpoint folder of the published layout ("thinker." keys, "config.json").
void writeTranscriberCheckpoint(const std::filesystem::path& dir, const TinyTranscriberPack& pack = {});
// The transcription pack's "vocab.json" alone, into dir.
void writeVocabulary(const std::filesystem::path& dir);
// An aligner pack over a byte-per-token tokenizer, whose stamps all fall in the first 20 s.
void writeAlignerPack(const std::filesystem::path& dir, std::uint64_t seed = 1);
// The same aligner as the hub publishes it: a checkpoint folder ("thinker." keys, the head as
// "thinker.lm_head.weight", bfloat16), the tokenizer and the published model's config.json.
void writeAlignerCheckpoint(const std::filesystem::path& dir, std::uint64_t seed = 1);

}  // namespace tamsel::engine::FileTranscription::testing
