#include "player/library/shared_outbox_file.h"

#include <system_error>
#include <vector>

#include "platform/base/file.h"
#include "platform/base/private_files.h"
#include "platform/os/file_lock.h"
#include "player/library/pending_watch_reports.h"

namespace tamsel::player {

std::optional<std::string> SharedOutboxFile::read() {
  auto text = contents();
  // What the file holds now is this process's to deliver (restored at start-up): a report it
  // delivers or drops is removed at its next save.
  if (text)
    if (const auto entries = PendingWatchReports::decode(*text))
      for (const auto& entry : *entries) written_.insert(entry.id.uuidString());
  return text;
}

std::optional<std::string> SharedOutboxFile::contents() const {
  auto bytes = platform::readFileText(file_, PendingWatchReports::maxFileBytes);
  // Only the size decides beyond the limit: a larger file is not parsed.
  if (!bytes && bytes.error().code == std::errc::file_too_large) return std::string(PendingWatchReports::maxFileBytes + 1, ' ');
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<void, std::string> SharedOutboxFile::save(std::string_view bytes) {
  using Entry = PendingWatchReports::Entry;
  auto ours = PendingWatchReports::decode(bytes);
  if (!ours) return std::unexpected("encode: the outbox's own entries do not decode");
  if (auto made = platform::makePrivateFolder(file_.parent_path()); !made) return std::unexpected(made.error().description());
  const auto held = platform::FileLock::acquire(platform::FileLock::besides(file_));
  if (!held) return std::unexpected(held.error());
  std::set<std::string> mine;
  for (const Entry& entry : *ours) mine.insert(entry.id.uuidString());
  // The other processes' entries as the file holds them now (a file that does not decode has none
  // left to keep); ours go after them, as the newest.
  std::vector<Entry> merged;
  if (const auto text = contents())
    if (auto stored = PendingWatchReports::decode(*text))
      for (Entry& entry : *stored) {
        const std::string id = entry.id.uuidString();
        if (!mine.contains(id) && !written_.contains(id)) merged.push_back(std::move(entry));
      }
  for (Entry& entry : *ours) merged.push_back(std::move(entry));
  if (merged.size() > PendingWatchReports::capacity)
    merged.erase(merged.begin(), merged.end() - static_cast<std::ptrdiff_t>(PendingWatchReports::capacity));
  // 0600: the file says what this user watched.
  if (auto written = platform::writeFileAtomically(file_, PendingWatchReports::encode(merged), 0600); !written)
    return std::unexpected("write " + file_.string() + ": " + written.error().description());
  written_ = std::move(mine);
  return {};
}

}  // namespace tamsel::player
