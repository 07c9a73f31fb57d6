#pragma once
// ModelProvenance: what exactly a file transcription was run with, for each of its two models: the
// role, the folder's format, the pack identifier, content digests of the weights and the vocabulary
// and the numeric precision. Its identity text goes into every checkpoint identity, so that a job
// resumed on other weights starts over; the record itself travels with every job result.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "engine/file_transcription/model_requirements.h"
#include "engine/file_transcription/record_hash.h"
#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"

namespace tamsel::engine::FileTranscription {

struct ModelProvenance {
  // The folder a model was loaded from: the system's own pack, an aligner pack, or a checkpoint
  // folder as the model's maker publishes it. JSON: "mlx-pack", "aligner-pack", "checkpoint".
  enum class Format { mlxPack, alignerPack, checkpoint };

  ASRModelRole role = ASRModelRole::transcription;
  Format format = Format::mlxPack;
  std::string packID;
  std::optional<std::string> displayName;
  std::optional<std::string> manifestSHA256;
  std::string weightsSHA256;     // 64 lowercase hexadecimal digits
  std::string vocabularySHA256;  // of the folder's "vocab.json"
  std::string decoderPrecision;  // "affine4-g64", "bf16", "attn=…,mlp=…,embed=…"
  std::string encoderPrecision;

  // packID + "@sha256:" + weightsSHA256.
  std::string identity() const { return packID + "@sha256:" + weightsSHA256; }

  bool operator==(const ModelProvenance&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    using M = ModelProvenance;
    return std::tuple{protocol::field("role", &M::role),
                      protocol::field("format", &M::format),
                      protocol::field("packID", &M::packID),
                      protocol::field("displayName", &M::displayName),
                      protocol::field("manifestSHA256", &M::manifestSHA256),
                      protocol::field("weightsSHA256", &M::weightsSHA256),
                      protocol::field("vocabularySHA256", &M::vocabularySHA256),
                      protocol::field("decoderPrecision", &M::decoderPrecision),
                      protocol::field("encoderPrecision", &M::encoderPrecision)};
  }
};

}  // namespace tamsel::engine::FileTranscription

template <>
struct tamsel::protocol::EnumText<tamsel::engine::FileTranscription::ModelProvenance::Format> {
  static constexpr std::string_view typeName = "ModelProvenance.Format";
  static constexpr std::array<std::string_view, 3> names{"mlx-pack", "aligner-pack", "checkpoint"};
};
