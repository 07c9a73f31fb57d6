#pragma once
// A speech-model pack ("tamsel-mlx-pack/1", MLXPack) made from a published Qwen3-ASR checkpoint folder:
// the towers loaded as the checkpoint road loads them (config.json's shapes), quantized as asked, written
// with the folder's vocabulary (and merges.txt, when it has one) into a new folder. The command
// `tamsel-pack convert` and the model hub's download call it; it blocks while it reads and writes.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/model/decoder_quantization.h"
#include "engine/packs/loading/mlx_pack.h"

namespace tamsel::engine::packs {

struct ConversionOptions {
  DecoderQuantization decoderQuant = DecoderQuantization::shipping;  // "none" keeps the stored weights
  // The encoder's linear layers' format; none keeps them as stored.
  std::optional<DecoderQuantization::Format> encoderQuant = DecoderQuantization::Format::affine8;
  // The pack's "model_architecture": none, the published shape config.json has ("qwen3-asr-0.6b",
  // "qwen3-asr-1.7b"); a name must be one the pack loader knows, with config.json's shapes.
  std::optional<std::string> architecture;
  MLXPack::Metadata metadata;  // more metadata keys (the four the pack format sets are its own)
};

struct ConversionError {
  std::string step;             // "read config", "load checkpoint", "check shapes", "write pack", …
  std::filesystem::path where;  // the file or folder concerned
  std::string message;
  std::string description() const { return step + " " + where.string() + ": " + message; }
};

// Converts `checkpoint` into the pack folder `out`, which must not exist yet: the pack is written beside
// it and renamed into place once whole, so a failure leaves no folder at `out`. The pack computes what
// the checkpoint road computes: a head the loader uses apart from the embedding (untied, and not the
// embedding bit for bit) is carried as "decoder.lm_head.weight", else the pack ties it. A folder with
// tokenizer.json in place of vocab.json and merges.txt (the transformers-native form) gives the pack the
// two files split from it. Refused: a config.json the checkpoint road refuses, shapes that are no pack
// architecture (a file without a rotary base, whose class's default is not the architecture's, named as
// such), widths the quantization's groups do not divide (checkQuantizedWidths, by key), a folder without
// a vocabulary, and the load's refusals (a missing shard, a tensor of the wrong shape), each naming its
// file.
std::expected<void, ConversionError> convertCheckpoint(const std::filesystem::path& checkpoint,
                                                       const std::filesystem::path& out,
                                                       const ConversionOptions& options = {});

}  // namespace tamsel::engine::packs
