#include "link/jobs/file_job_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/base/private_files.h"
#include "platform/base/file.h"
#include "platform/os/json.h"
#include "platform/os/unique_fd.h"
#include "platform/os/uuid.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::link {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kStateFile = "state.json";
constexpr std::string_view kWindowsFile = "windows.jsonl";
constexpr std::string_view kAudioFile = "audio.f32";

FileJobStoreError systemError(std::string_view step, const fs::path& path, int code) {
  return {std::string(step) + " " + path.string() + ": " + std::strerror(code)};
}

FileJobStoreError fromFile(const platform::FileError& error) { return {error.description()}; }

// The pieces between line feeds, empty ones dropped; a last piece without its line feed counts.
std::vector<std::string_view> lines(std::string_view bytes) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > start) out.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The store's one writer: the wire form (sorted keys, compact, "/" escaped).
std::expected<std::string, FileJobStoreError> writeJSON(const nlohmann::json& json) {
  auto text = platform::wireJSON(json);
  if (!text) return std::unexpected(FileJobStoreError{text.error().description()});
  return *text;
}

template <class T>
std::expected<T, FileJobStoreError> readJSON(std::string_view text, const fs::path& path) {
  auto json = platform::parseJSON(text);
  if (!json) return std::unexpected(FileJobStoreError{"decode " + path.string() + ": " + json.error().description()});
  auto value = protocol::decode<T>(*json);
  if (!value) return std::unexpected(FileJobStoreError{"decode " + path.string() + ": " + value.error().description()});
  return *value;
}

std::expected<void, FileJobStoreError> syncFolder(const fs::path& folder) {
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return std::unexpected(systemError("sync", folder, errno));
  return {};
}

}  // namespace

std::expected<FileJobStore, FileJobStoreError> FileJobStore::open(fs::path root, Retention retention) {
  if (auto made = platform::makePrivateFolder(root); !made) {
    return std::unexpected(FileJobStoreError{"create " + root.string() + ": " + made.error().code.message()});
  }
  return FileJobStore(std::move(root), retention);
}

fs::path FileJobStore::folder(const protocol::JobID& job) const { return root_ / job.rawValue.uuidString(); }

fs::path FileJobStore::audioFile(const protocol::JobID& job) const { return folder(job) / kAudioFile; }

std::vector<FileJobStore::Loaded> FileJobStore::loadAll(const Log& log) const {
  std::vector<Loaded> out;
  std::error_code code;
  fs::directory_iterator entries(root_, code);
  if (code) return out;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!platform::Uuid::parse(name)) continue;
    const fs::path jobFolder = entry.path();
    auto loaded = [&]() -> std::expected<Loaded, FileJobStoreError> {
      auto text = platform::readFileText(jobFolder / kStateFile, platform::file_limits::document);
      if (!text) return std::unexpected(fromFile(text.error()));
      auto state = readJSON<FileJobStateFile>(*text, jobFolder / kStateFile);
      if (!state) return std::unexpected(state.error());
      if (auto trimmed = trimWindows(jobFolder, name, state->record.windowsCommitted, log); !trimmed) {
        return std::unexpected(trimmed.error());
      }
      return Loaded{std::move(state->record), std::move(state->checkpoint)};
    }();
    if (loaded) {
      out.push_back(std::move(*loaded));
    } else {
      log("JOBS skipped " + name + ": " + loaded.error().description());
    }
  }
  return out;
}

std::expected<void, FileJobStoreError> FileJobStore::trimWindows(const fs::path& jobFolder, std::string_view name,
                                                                 std::uint32_t committed, const Log& log) const {
  const fs::path path = jobFolder / kWindowsFile;
  const std::string bytes = platform::readFileText(path, platform::file_limits::document).value_or(std::string());
  const auto pieces = lines(bytes);
  const std::size_t n = pieces.size();
  if (n == committed && (bytes.empty() || bytes.back() == '\n')) return {};
  if (n < committed) {
    return std::unexpected(FileJobStoreError{"read " + path.string() + ": the file is corrupt (" + std::to_string(n) +
                                             " lines for " + std::to_string(committed) + " committed windows)"});
  }
  log("JOBS " + std::string(name) + " windows.jsonl has " + std::to_string(n) + " lines, the record " +
      std::to_string(committed) + ": trimmed");
  std::string kept;
  for (std::size_t i = 0; i < committed; ++i) kept.append(pieces[i]).push_back('\n');
  if (auto written = platform::writePrivateFile(path, kept); !written) {
    return std::unexpected(fromFile(written.error()));
  }
  return {};
}

std::expected<void, FileJobStoreError> FileJobStore::create(const FileJobRecord& record) const {
  const fs::path jobFolder = folder(record.id);
  if (auto made = platform::makePrivateFolder(jobFolder); !made) {
    return std::unexpected(systemError("create", jobFolder, made.error().code.value()));
  }
  // The new folder's entry in the root must survive a crash with the files inside it.
  if (auto synced = syncFolder(root_); !synced) return synced;
  // Not checked: a missing windows file makes the first append fail, which is reported there.
  platform::UniqueFd windows(
      ::open((jobFolder / kWindowsFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, platform::privateFileMode));
  return save(record, std::nullopt);
}

std::expected<void, FileJobStoreError> FileJobStore::save(
    const FileJobRecord& record, const std::optional<std::vector<std::uint8_t>>& checkpoint) const {
  auto text = writeJSON(FileJobStateFile{record, checkpoint}.toJSON());
  if (!text) return std::unexpected(text.error());
  // Temporary file fsynced, renamed over the old one, the folder fsynced.
  if (auto written = platform::writePrivateFile(folder(record.id) / kStateFile, *text); !written) {
    return std::unexpected(fromFile(written.error()));
  }
  return {};
}

std::expected<void, FileJobStoreError> FileJobStore::append(const protocol::WindowResult& window,
                                                            const protocol::JobID& job) const {
  auto text = writeJSON(protocol::encode(window));
  if (!text) return std::unexpected(text.error());
  text->push_back('\n');
  const fs::path path = folder(job) / kWindowsFile;
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(systemError("open", path, errno));
  const ssize_t written = ::write(fd.get(), text->data(), text->size());
  if (written < 0) return std::unexpected(systemError("write", path, errno));
  if (static_cast<std::size_t>(written) != text->size()) return std::unexpected(systemError("write", path, ENOSPC));
  if (::fsync(fd.get()) != 0) return std::unexpected(systemError("sync", path, errno));
  return {};
}

std::expected<std::vector<protocol::WindowResult>, FileJobStoreError> FileJobStore::windows(
    const protocol::JobID& job, std::optional<std::uint32_t> after, std::uint32_t count) const {
  const fs::path path = folder(job) / kWindowsFile;
  auto bytes = platform::readFileText(path, platform::file_limits::document);
  if (!bytes) return std::unexpected(fromFile(bytes.error()));
  auto pieces = lines(*bytes);
  if (pieces.size() > count) pieces.resize(count);
  std::vector<protocol::WindowResult> out;
  for (const auto piece : pieces) {
    auto window = readJSON<protocol::WindowResult>(piece, path);
    if (!window) return std::unexpected(window.error());
    if (!after || window->index > *after) out.push_back(std::move(*window));
  }
  return out;
}

void FileJobStore::removeAudio(const protocol::JobID& job) const {
  std::error_code ignored;
  fs::remove(audioFile(job), ignored);
}

void FileJobStore::remove(const protocol::JobID& job) const {
  std::error_code ignored;
  fs::remove_all(folder(job), ignored);
}

std::vector<protocol::JobID> FileJobStore::expired(std::span<const FileJobRecord> records, const JobDate& now) const {
  std::vector<protocol::JobID> out;
  std::map<FileJobOwner, std::vector<const FileJobRecord*>> byOwner;
  for (const auto& record : records) {
    const bool byAge = hasEnded(record.state)
                           ? record.endedAt && now.secondsSince(*record.endedAt) > retention_.ended
                           : now.secondsSince(record.updatedAt) > retention_.idle;
    if (byAge) {
      out.push_back(record.id);
    } else {
      byOwner[record.owner].push_back(&record);
    }
  }
  for (auto& [owner, group] : byOwner) {
    const auto size = static_cast<std::int64_t>(group.size());
    if (size <= retention_.perOwner) continue;
    std::stable_sort(group.begin(), group.end(), [](const FileJobRecord* a, const FileJobRecord* b) {
      const bool aEnded = hasEnded(a->state), bEnded = hasEnded(b->state);
      if (aEnded != bEnded) return aEnded;
      return a->updatedAt < b->updatedAt;
    });
    const auto drop = static_cast<std::size_t>(size - std::max<std::int64_t>(retention_.perOwner, 0));
    for (std::size_t i = 0; i < drop; ++i) out.push_back(group[i]->id);
  }
  std::set<protocol::JobID> seen;
  std::erase_if(out, [&](const protocol::JobID& id) { return !seen.insert(id).second; });
  return out;
}

}  // namespace tamsel::link
