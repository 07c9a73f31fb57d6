#pragma once
// What file jobs run on: the speech engine's whole-clip recogniser, once a model is loaded, and the
// provenance of the pack it came from. FileJobPackSources names a pack folder once by what the
// registry knows of it; a folder whose registry id the registry cannot resolve is named by the folder
// alone and asked about again next time.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "engine/file_transcription/model_source.h"
#include "engine/packs/registry/pack_documents.h"
#include "platform/async/async.h"

namespace tamsel::link {

class FileJobPackSources {
 public:
  // The registry entry of a pack id for this platform and runtime mlx; none when it cannot be found.
  using Resolve = std::function<platform::async::Async<std::optional<engine::MLXPackStore::Pack>>(std::string id)>;
  explicit FileJobPackSources(Resolve resolve) : resolve_(std::move(resolve)) {}

  // Two lookups of one folder at once may both ask the registry: the lock is not held while it answers.
  platform::async::Async<engine::FileTranscription::ModelSource> source(std::filesystem::path dir,
                                                                       std::optional<std::string> id);

 private:
  Resolve resolve_;
  std::mutex lock_;
  std::map<std::filesystem::path, engine::FileTranscription::ModelSource> known_;
};

// "File jobs run on an Tamsel MLX pack; this Tamsel runs the developer checkpoint".
inline constexpr std::string_view noPackText =
    "File jobs run on an Tamsel MLX pack; this Tamsel runs the developer checkpoint";

}  // namespace tamsel::link
