#include "engine/vocabulary/vocabulary_folder_move.h"

#include <string_view>
#include <system_error>

#include "engine/vocabulary/vocabulary_device.h"
#include "platform/base/place_move.h"
#include "platform/base/private_files.h"

namespace tamsel::engine::vocabulary::VocabularyFolderMove {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view documentName = "vocabulary.json";

using platform::entryPresent;

fs::path inUse(const fs::path& container, std::string_view name) {
  const fs::path moved = newFolder(container) / name;
  const fs::path older = oldFolder(container) / name;
  return !entryPresent(moved) && entryPresent(older) ? older : moved;
}

void moveOne(const fs::path& container, std::string_view name, std::string_view what, const Log& say) {
  const fs::path from = oldFolder(container) / name;
  const fs::path to = newFolder(container) / name;
  if (!entryPresent(from)) return;
  if (entryPresent(to)) {
    say(from.string() + " stays where it is: " + to.string() + " is used");
    return;
  }
  if (platform::movePlace(from, to, what, "it stays in use where it is", say)) {
    std::error_code error;
    fs::remove(fs::path(from.string() + ".lock"), error);  // an empty lock; the moved file has its own
  }
}

}  // namespace

fs::path oldFolder(const fs::path& container) { return container / "Library"; }
fs::path newFolder(const fs::path& container) { return container / "vocabulary"; }

fs::path vocabularyFile(const fs::path& container) { return inUse(container, documentName); }
fs::path deviceFile(const fs::path& container) { return inUse(container, VocabularyDevice::fileName); }

void settle(const fs::path& container, const Log& log) {
  if (container.empty()) return;
  const auto say = [&log](const std::string& line) {
    if (log) log("VOCAB: " + line);
  };
  const fs::path older = oldFolder(container);
  if (!entryPresent(older / documentName) && !entryPresent(older / VocabularyDevice::fileName)) return;
  if (auto made = platform::makePrivateFolder(newFolder(container)); !made) {
    say("could not make " + newFolder(container).string() + ": " + made.error().description() +
        "; the vocabulary stays in use in " + older.string());
    return;
  }
  moveOne(container, documentName, "the vocabulary", say);
  moveOne(container, VocabularyDevice::fileName, "the device id", say);
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(older, error)) && fs::is_empty(older, error) && !error) fs::remove(older, error);
}

}  // namespace tamsel::engine::vocabulary::VocabularyFolderMove
