#pragma once
// Loading a published Qwen3-ASR checkpoint folder (unpacked safetensors shards) into a decoder, an audio
// encoder and a fresh ring cache, and finding such a folder in the local Hugging Face hub cache. This is
// the route for developer checkpoints; model packs have their own loader. Everything runs on the caller's
// thread and blocks while the files are read; nothing is downloaded.
//
// Errors are ModelLoadError values naming the step and the file or folder; mx's own messages (a malformed
// file, an unknown or wrongly shaped parameter, which they name) are kept in them.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/qwen3_decoder_config.h"
#include "engine/decoder/ring_kv_cache.h"
#include "engine/decoder/ring_layout.h"
#include "engine/encoder/audio_encoder_config.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/model/decoder_quantization.h"
#include "mx/mx.h"

namespace tamsel::engine {

using ArrayDictionary = std::unordered_map<std::string, mx::array>;
// The shard each array was read from, by the array's full checkpoint key.
using ShardFiles = std::unordered_map<std::string, std::filesystem::path>;

struct ModelLoadError {
  std::string step;             // "list checkpoint folder", "load safetensors", "load decoder weights", …
  std::filesystem::path where;  // the folder or file concerned
  std::string message;          // the file system's or mx's text
  std::string description() const { return step + " " + where.string() + ": " + message; }
};

struct LoadedModel {
  std::shared_ptr<Qwen3Decoder> decoder;       // with the checkpoint's weights
  std::shared_ptr<Qwen3AudioEncoder> encoder;  // with the checkpoint's weights
  std::shared_ptr<RingKVCache> cache;          // new, batch 1, float16
};

// A checkpoint's arrays split by owner, prefixes removed.
// Keys of the transformers-native layout are read as the same tensors renamed: "model.audio_tower." as
// "thinker.audio_tower.", "model.multi_modal_projector.linear_1."/"linear_2." as the audio tower's
// "proj1."/"proj2.", "model.language_model." as "thinker.model.", "lm_head." as "thinker.lm_head.".
struct ThinkerWeights {
  ArrayDictionary decoder;  // keys that began "thinker.model."
  ArrayDictionary encoder;  // keys that began "thinker.audio_tower.", conv2d weights [out, kh, kw, in]
  ArrayDictionary other;    // everything else under its full key ("thinker.lm_head.weight", …)
  ShardFiles files;         // where each array came from, by its full key
  std::unordered_map<std::string, std::string> storedNames;  // full key → the files' name, where renamed
  // The name the files give a full key (messages name what the user's files hold).
  std::string storedName(const std::string& key) const {
    const auto found = storedNames.find(key);
    return found == storedNames.end() ? key : found->second;
  }
};

// The published model repositories: the 0.6B is the checkpoint road's default, the 1.7B a setting.
inline constexpr std::string_view qwen3ASR_0_6BRepository = "Qwen/Qwen3-ASR-0.6B";
inline constexpr std::string_view qwen3ASR_1_7BRepository = "Qwen/Qwen3-ASR-1.7B";

// The repository's name after its owner: "Qwen/Qwen3-ASR-0.6B" → "Qwen3-ASR-0.6B".
std::string repositoryName(std::string_view repository);
// The vocabulary of a checkpoint folder of `repository`: its own vocab.json (the official layout), else
// its tokenizer.json (the transformers-native form's), else the mlx-community copy of an older cache
// ("mlx-community/NAME-bf16"), else the folder's vocab.json path (for the caller to refuse).
std::filesystem::path checkpointVocabulary(const std::filesystem::path& folder, std::string_view repository);

// The towers' shapes and options as a checkpoint's config.json gives them.
struct CheckpointConfig {
  Qwen3DecoderConfig decoder;
  AudioEncoderConfig encoder;
  bool native = false;             // transformers 5's native form (the towers' sections at the top)
  bool rotaryBaseGiven = true;     // false: neither rope_theta key, the class's default taken
  // The file's key paths of the two sections ("thinker_config.text_config", or "text_config" natively).
  std::string textPath() const { return native ? "text_config" : "thinker_config.text_config"; }
  std::string audioPath() const { return native ? "audio_config" : "thinker_config.audio_config"; }
  friend bool operator==(const CheckpointConfig&, const CheckpointConfig&) = default;
};

// Reads `directory`/config.json as the official configuration classes write it ("model_type"
// "qwen3_asr"; thinker_config.text_config and thinker_config.audio_config), or as transformers 5's native
// class does (text_config and audio_config at the top, the head tied by the top tie_word_embeddings), a
// key the file leaves out taking the default of the class that wrote that form. The rotary base is
// text_config's rope_theta or rope_parameters.rope_theta (both only when equal). Whatever it accepts every
// road computes (head widths other than 128 take the general attention path); what no road could is
// refused with the file and the key ("read config"): another model_type (or, in the native form, another
// text or audio model_type), a value of the wrong type or out of range (counts and widths up to 2^17), an
// activation other than SiLU (text) or GELU (audio), a rotary type other than the default or "mrope" (for
// audio and text every section has the same position: plain RoPE) under rope_scaling or rope_parameters,
// sections that do not cover half a head, a partial rotary factor other than 1, sliding-window layers,
// key heads that do not divide the heads, an odd head width, a vocabulary without the ASR tokens (under
// 151936 rows), an audio token id other than 151676, mel bins other than 128, audio windows other than
// n_window 50 and n_window_infer 800, an audio position table under 13 rows, audio heads that do not
// divide d_model or an odd d_model, an audio output width other than the text width, attention biases,
// scaled audio embeddings.
std::expected<CheckpointConfig, ModelLoadError> readCheckpointConfig(const std::filesystem::path& directory);
// The same from config.json's text (`file` names it in errors).
std::expected<CheckpointConfig, ModelLoadError> parseCheckpointConfig(std::string_view text,
                                                                      const std::filesystem::path& file);

// Refuses ("read config", `file`, by key) a width that a quantized matrix's groups do not divide, before
// any weight is read: the decoder's inputs (hidden_size; num_attention_heads × head_dim into o_proj;
// intermediate_size) under `decoder`'s attention, MLP and embedding formats, unless it is floating; the
// audio tower's (d_model, encoder_ffn_dim, and downsample_hidden_size × the 16 frequency rows into
// conv_out) under `encoder` where given. The quantizer itself would only say "[quantize] … group size".
std::expected<void, ModelLoadError> checkQuantizedWidths(const CheckpointConfig& config, const DecoderQuantization& decoder,
                                                         const std::optional<DecoderQuantization::Format>& encoder,
                                                         const std::filesystem::path& file);

// readCheckpointConfig, then loadModel with its configurations.
std::expected<LoadedModel, ModelLoadError> loadCheckpoint(const std::filesystem::path& directory, const RingLayout& layout);

// Builds the decoder and the encoder from the given configurations and sets their parameters from the
// checkpoint (every loaded array must name a parameter of the same shape, else the error names its shard;
// parameters the checkpoint lacks keep their construction values: the research adapters and norms theirs,
// linear and embedding weights zero), then a ring cache for `layout`.
// The output head: with decoderConfig.tieWordEmbeddings the token embedding, whatever the files hold as
// "thinker.lm_head.weight" (one that differs from the embedding is logged once, naming its file, and
// unused, as the official code ties it), except under the native name "lm_head.weight", where a head that
// differs is used, as transformers 5 leaves such a pair untied (logged once too); untied, the files' head,
// which must be there with the model's shape ("load output head"), used as the decoder's own unless it
// equals the embedding bit for bit. Other keys outside the two towers are put aside with one log line
// naming them. Log lines go through checkpointNotice (standard error and the program's log). The arrays keep their
// stored element types and point into the mapped files, whose pages are read before it returns (so the
// first forward does not wait for the disk).
std::expected<LoadedModel, ModelLoadError> loadModel(const std::filesystem::path& directory,
                                                     const Qwen3DecoderConfig& decoderConfig,
                                                     const AudioEncoderConfig& encoderConfig,
                                                     const RingLayout& layout);

// The folder's arrays split into decoder, encoder and other keys. Audio-tower keys containing "conv2d"
// and ending ".weight" with four axes are transposed from [out, in, kh, kw] (the published layout) to
// [out, kh, kw, in] (the channels-last convolution's).
std::expected<ThinkerWeights, ModelLoadError> loadThinkerWeights(const std::filesystem::path& directory);

// Whether every key of `weights` (a ThinkerWeights part, its keys after `prefix`) names a parameter of
// `module` with the same shape; the refusal is `step`'s, naming the key as the files do and the shard
// it came from (`directory` when none is known). Keys are checked in sorted order, so the same one is named
// on every run.
std::expected<void, ModelLoadError> checkWeights(const mx::nn::Module& module, const ArrayDictionary& weights,
                                                 std::string_view prefix, const ThinkerWeights& thinker,
                                                 const std::string& step, const std::filesystem::path& directory);

// Every array of every "*.safetensors" file directly in the folder (exact, case-sensitive extension;
// hidden entries included), files read in ascending name order so that a key in several shards takes the
// last one's array. A folder without such files gives an empty dictionary. When the folder holds a shard
// index ("model.safetensors.index.json", as published checkpoints do), every file its weight_map names
// must be in the folder: a missing one is refused by name ("check shards"), as is an index that does not
// read as one ("read shard index").
std::expected<ArrayDictionary, ModelLoadError> loadSafetensors(const std::filesystem::path& directory);

// The snapshot folder of the repository's main revision in the hub cache, or nothing. The hub root is
// the hub client's (platform/http/hub's hubCacheFolder: $HF_HUB_CACHE, else $HF_HOME/hub, else
// $XDG_CACHE_HOME/huggingface/hub, else ~/.cache/huggingface/hub); the repository folder is
// "models--" + the id with "/" replaced by "--"; the revision is refs/main, trimmed. A revision that is
// not a plain file name (empty, ".", "..", or with "/" or a NUL) gives nothing rather than a path outside
// the snapshots folder.
std::optional<std::filesystem::path> resolveHFCachePath(const std::string& repo);

}  // namespace tamsel::engine
