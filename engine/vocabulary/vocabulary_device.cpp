#include "engine/vocabulary/vocabulary_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "engine/vocabulary/vocabulary_folder_move.h"
#include "platform/base/private_files.h"
#include "platform/base/file.h"
#include "platform/os/app_group.h"
#include "platform/os/uuid.h"

namespace tamsel::engine::vocabulary {
namespace {

std::optional<std::string> trimmedContent(const std::filesystem::path& file) {
  auto text = platform::readPrivateFileText(file, platform::file_limits::document);
  if (!text) return std::nullopt;
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::ranges::find_if_not(*text, space);
  auto end = std::find_if_not(text->rbegin(), std::string::reverse_iterator(begin), space).base();
  return std::string(begin, end);
}

// Writes `id` only when no file exists: O_EXCL on a temporary name, then a hard link that fails
// when the target appeared meanwhile, so an existing file is never replaced.
void writeIfMissing(const std::filesystem::path& file, const std::string& id) {
  std::error_code error;
  if (std::filesystem::exists(file, error)) return;
  const std::filesystem::path temporary = file.string() + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, platform::privateFileMode);
  if (fd < 0) return;
  const bool whole = ::write(fd, id.data(), id.size()) == static_cast<ssize_t>(id.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (whole) (void)::link(temporary.c_str(), file.c_str());
  ::unlink(temporary.c_str());
}

}  // namespace

std::string VocabularyDevice::id(const std::filesystem::path& file) {
  if (auto held = trimmedContent(file); held && held->size() == 12) return *held;
  std::string candidate = platform::Uuid::random().uuidString();
  std::erase(candidate, '-');
  std::ranges::transform(candidate, candidate.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  candidate.resize(12);
  (void)platform::makePrivateFolder(file.parent_path());  // without it the write fails, and the id is this run's
  writeIfMissing(file, candidate);
  return trimmedContent(file).value_or(candidate);
}

std::optional<std::string> VocabularyDevice::idForAppGroup(std::string_view appGroup) {
  auto container = platform::appGroupContainer(appGroup);
  if (!container) return std::nullopt;
  return id(VocabularyFolderMove::deviceFile(*container));
}

}  // namespace tamsel::engine::vocabulary
