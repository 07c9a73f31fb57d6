#include "app/settings/views/pages/zip_folder.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/base/private_files.h"

namespace tamsel::app::settings_pages {
namespace {

namespace fs = std::filesystem;

struct ArchiveFree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

std::string failure(archive* handle, const std::string& what) {
  const char* text = archive_error_string(handle);
  return what + ": " + (text ? text : "the archive could not be written");
}

// One entry: a folder (no data) or a regular file's bytes.
std::expected<void, std::string> add(archive* handle, const fs::path& item, const std::string& name) {
  struct stat info {};
  if (::lstat(item.c_str(), &info) != 0) return std::unexpected(item.string() + ": " + std::generic_category().message(errno));
  if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return {};
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_copy_stat(entry.get(), &info);
  archive_entry_set_pathname_utf8(entry.get(), (S_ISDIR(info.st_mode) ? name + "/" : name).c_str());
  if (archive_write_header(handle, entry.get()) != ARCHIVE_OK) return std::unexpected(failure(handle, name));
  if (S_ISDIR(info.st_mode)) return {};
  std::ifstream in(item, std::ios::binary);
  if (!in) return std::unexpected(item.string() + ": cannot be read");
  std::vector<char> buffer(64 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0 && archive_write_data(handle, buffer.data(), static_cast<size_t>(in.gcount())) < 0)
      return std::unexpected(failure(handle, name));
  }
  return {};
}

// The archive holds the whole log: it is made 0600 (and narrowed, were the name already taken),
// wherever the user saves it.
std::expected<void, std::string> write(const fs::path& folder, const fs::path& to) {
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, platform::privateFileMode);
  if (fd < 0 || ::fchmod(fd, platform::privateFileMode) != 0) {
    const int code = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(to.string() + ": " + std::generic_category().message(code));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::unique_ptr<archive, ArchiveFree> handle(archive_write_new());
  if (archive_write_set_format_zip(handle.get()) != ARCHIVE_OK || archive_write_open_fd(handle.get(), fd) != ARCHIVE_OK)
    return std::unexpected(failure(handle.get(), to.string()));
  const std::string top = folder.filename().string();
  if (auto added = add(handle.get(), folder, top); !added) return added;
  std::error_code error;
  std::vector<fs::path> items;
  for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end; walk.increment(error))
    items.push_back(walk->path());
  if (error) return std::unexpected(folder.string() + ": " + error.message());
  std::sort(items.begin(), items.end());
  for (const fs::path& item : items)
    if (auto added = add(handle.get(), item, top + "/" + item.lexically_relative(folder).generic_string()); !added) return added;
  if (archive_write_close(handle.get()) != ARCHIVE_OK) return std::unexpected(failure(handle.get(), to.string()));
  return {};
}

}  // namespace

std::expected<void, std::string> zipFolder(const fs::path& folder, const fs::path& destination) {
  fs::path partial = destination;
  partial += ".partial-" + std::to_string(::getpid());
  auto written = write(folder, partial);
  std::error_code error;
  if (written) {
    fs::rename(partial, destination, error);
    if (error) written = std::unexpected(destination.string() + ": " + error.message());
  }
  if (!written) fs::remove(partial, error);
  return written;
}

}  // namespace tamsel::app::settings_pages
