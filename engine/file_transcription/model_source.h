#pragma once
// Where a file-transcription model comes from and what exactly was loaded: the source folder with what
// the pack registry knows of it, the load errors, the precision texts, the weights digests of a pack
// file and of a checkpoint folder, the checkpoint name of a model-hub folder, and the process-wide
// cache of pack weights digests.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "engine/file_transcription/model_requirements.h"
#include "engine/file_transcription/qwen3_token_text.h"
#include "engine/model/decoder_quantization.h"
#include "engine/model/model_loading.h"
#include "engine/offline/forced_aligner.h"
#include "engine/pack_format/pack_error.h"
#include "platform/base/file.h"
#include "platform/base/one_of.h"

namespace tamsel::engine::FileTranscription {

struct ModelSource {
  std::filesystem::path directory;
  std::optional<std::string> packID;
  std::optional<std::string> displayName;
  std::optional<std::string> manifestSHA256;
  bool operator==(const ModelSource&) const = default;
};

struct ModelLoadErrorCases {
  struct unrecognized {
    static constexpr std::string_view name = "unrecognized";
    std::filesystem::path directory;
    ASRModelRole role = ASRModelRole::transcription;
  };
  struct missingFile {
    static constexpr std::string_view name = "missingFile";
    std::filesystem::path file;
  };
  // Errors of the services a load calls, passed on unchanged.
  struct fileSystem {
    static constexpr std::string_view name = "fileSystem";
    platform::FileError error;
  };
  struct pack {
    static constexpr std::string_view name = "pack";
    PackError error;
  };
  struct vocabulary {
    static constexpr std::string_view name = "vocabulary";
    Qwen3VocabularyError error;
  };
  struct checkpoint {
    static constexpr std::string_view name = "checkpoint";
    engine::ModelLoadError error;
  };
  struct aligner {
    static constexpr std::string_view name = "aligner";
    AlignerLoadError error;
  };
};

struct ModelLoadError
    : ModelLoadErrorCases,
      platform::OneOf<ModelLoadErrorCases::unrecognized, ModelLoadErrorCases::missingFile,
                      ModelLoadErrorCases::fileSystem, ModelLoadErrorCases::pack, ModelLoadErrorCases::vocabulary,
                      ModelLoadErrorCases::checkpoint, ModelLoadErrorCases::aligner> {
  using OneOf::OneOf;
  std::string description() const;
};

namespace ModelSources {

// Dot and dot-dot components resolved and no trailing separator, so one folder has one key and one name.
std::filesystem::path standardized(const std::filesystem::path& directory);

// "affine4-g64", "mxfp4", "mxfp8", "nvfp4".
std::string precisionText(const DecoderQuantization::Format& format);
// One format's text when the three groups agree, else "attn=…,mlp=…,embed=…"; "bf16" when unquantized.
std::string precisionText(const DecoderQuantization& quantization);

// The file's SHA-256, or the one its folder's chunk layout records; missingFile when neither has it.
std::expected<std::string, ModelLoadError> packFileDigest(const std::filesystem::path& directory,
                                                          const std::string& file);
// SHA-256 of the lines "<name> <sha256>\n" of the folder's ".safetensors" files in ascending name order.
std::expected<std::string, ModelLoadError> checkpointDigest(const std::filesystem::path& directory);
// SHA-256 of the folder's "vocab.json".
std::expected<std::string, ModelLoadError> vocabularyDigest(const std::filesystem::path& directory);

// ".../models--Qwen--Qwen3-ASR-1.7B/snapshots/abc" → "Qwen/Qwen3-ASR-1.7B@abc"; otherwise the last component.
std::string checkpointName(const std::filesystem::path& directory);

}  // namespace ModelSources

// Digests of pack weights by standardized folder, computed once per folder per process (the folder's
// weights are assumed not to change while the program runs). Safe from several threads; the digest is
// computed outside the lock, so two threads that miss together both compute and the later store wins.
class WeightsHashCache {
 public:
  static WeightsHashCache& shared();
  std::expected<std::string, ModelLoadError> weights(const std::filesystem::path& directory);

 private:
  std::mutex lock_;
  std::map<std::filesystem::path, std::string> known_;
};

}  // namespace tamsel::engine::FileTranscription
