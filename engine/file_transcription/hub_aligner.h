#pragma once
// HubAligner: the forced aligner of file transcriptions as the model hub publishes it
// (Qwen/Qwen3-ForcedAligner-0.6B), downloaded into the hub cache by "Tamsel model fetch
// Qwen/Qwen3-ForcedAligner-0.6B" and made an 8-bit aligner pack once per snapshot (mapped at load,
// a third of the checkpoint's memory). A file job takes that pack, or the cache's snapshot itself (a
// checkpoint folder, loaded in bfloat16) while it has none; with no snapshot it fails at once with the
// line that says how to get one, never waiting on a network.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/file_transcription/model_source.h"

namespace tamsel::engine::FileTranscription::HubAligner {

// The pack `Tamsel model use DIR` makes of an aligner folder of the user's own (the last one used): a file
// job takes it in place of the hub's, since the user chose that folder.
inline constexpr std::string_view folderPackName = "qwen3-forcedaligner-0.6b-folder";

// The command that gets the aligner, as its user types it.
inline constexpr std::string_view fetchCommand = "Tamsel model fetch Qwen/Qwen3-ForcedAligner-0.6B";
// The pack's quantization: the decoder's linear and embedding layers and the encoder's linear layers.
inline constexpr int packBits = 8;
inline constexpr int packGroupSize = 64;

// What a user reads when the hub cache holds no snapshot of the aligner.
std::string notDownloadedText();

// The install folder's name of a snapshot's pack: "qwen3-forcedaligner-0.6b-" and the commit's first 12
// characters (only letters, digits, ".", "_" and "-" of it).
std::string packName(const std::filesystem::path& snapshot);

// Whether `folder` holds the forced aligner as its maker publishes it: its config.json names the thinker's
// model type "qwen3_forced_aligner" (a speech model's names "qwen3_asr").
bool isAlignerCheckpoint(const std::filesystem::path& folder);

// The aligner a file job loads: the user's folder pack (folderPackName) under `packsRoot` when it is
// installed, else the pack of the cache's snapshot when that is, else the snapshot; notDownloadedText()
// without either. Reads the cache's refs only.
std::expected<ModelSource, std::string> source(const std::filesystem::path& packsRoot);

// Loads the checkpoint in `snapshot`, quantizes it and writes it as an aligner pack into `destination`
// (with the snapshot's tokenizer files). Runs on the caller's thread for a minute or so at the published
// size. The error names the step and what is wrong.
std::expected<void, std::string> writePack(const std::filesystem::path& snapshot, const std::filesystem::path& destination);

}  // namespace tamsel::engine::FileTranscription::HubAligner
