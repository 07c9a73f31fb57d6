#include "app/vocabulary/voice/private_take_file.h"

#include "platform/base/private_files.h"
#include "platform/base/file.h"
#include "platform/os/user_folders.h"
#include "platform/os/uuid.h"

namespace tamsel::app::vocabulary {

std::string newTakeFileName() { return "tamsel-new-take-" + platform::Uuid::random().uuidString() + ".wav"; }

std::expected<std::filesystem::path, VoiceStoreError> writePrivateTake(std::span<const float> samples, const std::string& name,
                                                                       std::optional<std::filesystem::path> folder) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return std::unexpected(VoiceStoreError{"take file: bad name \"" + name + "\""});
  if (!folder) {
    auto runtime = platform::userRuntimeFolder();
    if (!runtime) return std::unexpected(VoiceStoreError{"take file: " + runtime.error().description()});
    folder = *runtime;
  }
  const auto path = *folder / name;
  // Written beside and renamed over the name: whatever stood there (a link too) is replaced, never followed.
  if (auto written = platform::writePrivateFile(path, VocabularyVoice::wavBytes(samples)); !written)
    return std::unexpected(VoiceStoreError{"take file: " + written.error().description()});
  return path;
}

}  // namespace tamsel::app::vocabulary
