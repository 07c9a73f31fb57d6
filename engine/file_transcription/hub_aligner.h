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

// The aligner a file job loads: the pack of the cache's snapshot under `packsRoot` when it is installed,
// else the snapshot; notDownloadedText() without a snapshot. Reads the cache's refs only.
std::expected<ModelSource, std::string> source(const std::filesystem::path& packsRoot);

// Loads the checkpoint in `snapshot`, quantizes it and writes it as an aligner pack into `destination`
// (with the snapshot's tokenizer files). Runs on the caller's thread for a minute or so at the published
// size. The error names the step and what is wrong.
std::expected<void, std::string> writePack(const std::filesystem::path& snapshot, const std::filesystem::path& destination);

}  // namespace tamsel::engine::FileTranscription::HubAligner
