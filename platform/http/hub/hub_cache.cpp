#include "platform/http/hub/hub_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/evp.h>

#include "platform/base/file.h"
#include "platform/base/private_files.h"
#include "platform/os/crypto.h"

namespace tamsel::platform::hub {
namespace fs = std::filesystem;

namespace {

// A temporary name beside `final` that no other writer (process or thread) uses at the same time, so
// that two fetches of one model never rename each other's files.
fs::path temporaryBeside(const fs::path& final) {
  static std::atomic<unsigned> counter{0};
  return final.parent_path() / ("." + final.filename().string() + ".tamsel-" + std::to_string(::getpid()) + "-" +
                                std::to_string(counter++));
}

}  // namespace

namespace {

// The folder itself, else its nearest parent that exists; empty when none does.
fs::path existingFolder(const fs::path& folder) {
  fs::path probe = folder;
  std::error_code error;
  while (!probe.empty() && !fs::exists(probe, error)) {
    if (probe == probe.parent_path()) return {};
    probe = probe.parent_path();
  }
  return probe;
}

}  // namespace

bool sameDiskAs(const fs::path& one, const fs::path& other) {
  struct stat first{}, second{};
  const fs::path a = existingFolder(one), b = existingFolder(other);
  if (a.empty() || b.empty() || ::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev;
}

std::optional<std::uint64_t> freeSpaceOf(const fs::path& folder) {
  const fs::path probe = existingFolder(folder);
  struct statvfs stats{};
  if (probe.empty() || ::statvfs(probe.c_str(), &stats) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize;
}

fs::path HubCache::repoFolder(std::string_view repo) const {
  std::string name = "models--";
  for (char c : repo) {
    if (c == '/') name += "--";
    else name += c;
  }
  return root_ / name;
}

fs::path HubCache::blob(std::string_view repo, std::string_view etag) const {
  return repoFolder(repo) / "blobs" / std::string(etag);
}

fs::path HubCache::incomplete(std::string_view repo, std::string_view etag) const {
  return repoFolder(repo) / "blobs" / (std::string(etag) + ".incomplete");
}

fs::path HubCache::snapshot(std::string_view repo, std::string_view commit) const {
  return repoFolder(repo) / "snapshots" / std::string(commit);
}

fs::path HubCache::locksFolder(std::string_view repo) const {
  return root_ / ".locks" / repoFolder(repo).filename();
}

fs::path HubCache::lockFile(std::string_view repo, std::string_view etag) const {
  return locksFolder(repo) / (std::string(etag) + ".lock");
}

std::optional<std::string> HubCache::commitOf(std::string_view repo, std::string_view revision) const {
  if (isCommitHash(revision)) return std::string(revision);
  if (!isRevisionName(revision)) return std::nullopt;
  const auto text = readFileText(repoFolder(repo) / "refs" / std::string(revision), file_limits::small);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string commit;
  if (!(in >> commit) || !isCommitHash(commit)) return std::nullopt;
  return commit;
}

std::optional<fs::path> HubCache::cachedSnapshot(std::string_view repo, std::string_view revision) const {
  auto commit = commitOf(repo, revision);
  if (!commit) return std::nullopt;
  std::error_code error;
  fs::path folder = snapshot(repo, *commit);
  if (!fs::is_directory(folder, error)) return std::nullopt;
  return folder;
}

std::expected<void, std::string> HubCache::writeRef(std::string_view repo, std::string_view revision,
                                                    std::string_view commit) const {
  if (isCommitHash(revision)) return {};
  fs::path refs = repoFolder(repo) / "refs";
  if (auto made = makePrivateFolder(refs, ExistingFolder::keep); !made) return std::unexpected(made.error().description());
  // Replaced whole and synced, so that a full disk or a crash leaves the ref it had, and says why.
  if (auto written = writeFileAtomically(refs / std::string(revision), commit, 0644); !written)
    return std::unexpected(written.error().description());
  return {};
}

std::expected<void, std::string> HubCache::link(std::string_view repo, std::string_view commit,
                                                const HubFile& file) const {
  fs::path at = snapshot(repo, commit) / file.path;
  if (auto made = makePrivateFolder(at.parent_path(), ExistingFolder::keep); !made)
    return std::unexpected(made.error().description());
  std::error_code error;
  // From snapshots/COMMIT/a/b/file: one ".." per piece of the path, then two more to the repository.
  fs::path target;
  const fs::path relative(file.path);
  for (auto piece = relative.begin(); piece != relative.end(); ++piece) target /= "..";
  target = target / ".." / "blobs" / file.etag();
  fs::path temporary = temporaryBeside(at);
  fs::create_symlink(target, temporary, error);
  if (error) return std::unexpected("link " + at.string() + ": " + error.message());
  fs::rename(temporary, at, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected("link " + at.string() + ": " + error.message());
  }
  return {};
}

std::vector<HubCache::CachedRepo> HubCache::repos() const {
  std::vector<CachedRepo> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root_, error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("models--") || !entry.is_directory(error)) continue;
    std::string rest = name.substr(8);
    auto split = rest.find("--");
    if (split == std::string::npos) continue;
    std::string repo = rest.substr(0, split) + "/" + rest.substr(split + 2);
    if (!isRepoId(repo) || !fs::is_directory(entry.path() / "snapshots", error)) continue;
    CachedRepo cached{repo, 0};
    for (const auto& blob : fs::directory_iterator(entry.path() / "blobs", error)) {
      if (blob.is_regular_file(error)) cached.bytes += blob.file_size(error);
    }
    found.push_back(std::move(cached));
  }
  std::ranges::sort(found, {}, &CachedRepo::repo);
  return found;
}

fs::path HubCache::repoLockFile(std::string_view repo) const {
  return root_ / ".locks" / (repoFolder(repo).filename().string() + ".lock");
}

HubCache::Hold::~Hold() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The repository's lock file, open (made with its folder when missing), or the words of the failure.
std::expected<int, std::string> openRepoLock(const fs::path& file) {
  if (auto made = makePrivateFolder(file.parent_path(), ExistingFolder::keep); !made)
    return std::unexpected(made.error().description());
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected("open " + file.string() + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

std::expected<HubCache::Hold, std::string> HubCache::hold(std::string_view repo) const {
  auto fd = openRepoLock(repoLockFile(repo));
  if (!fd) return std::unexpected(fd.error());
  Hold held(*fd);
  while (::flock(*fd, LOCK_SH) != 0)
    if (errno != EINTR) return std::unexpected("flock " + repoLockFile(repo).string() + ": " + std::strerror(errno));
  return held;
}

std::expected<void, std::string> HubCache::remove(std::string_view repo) const {
  if (!isRepoId(repo)) return std::unexpected("\"" + std::string(repo) + "\" is not a model name");
  auto fd = openRepoLock(repoLockFile(repo));
  if (!fd) return std::unexpected(fd.error());
  const Hold whole(*fd);
  if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return std::unexpected(std::string(repo) + " is downloading; remove it once that download has finished or been cancelled");
    return std::unexpected("flock " + repoLockFile(repo).string() + ": " + std::strerror(errno));
  }
  std::error_code error;
  fs::remove_all(repoFolder(repo), error);
  if (error) return std::unexpected("remove " + repoFolder(repo).string() + ": " + error.message());
  // The blobs' locks go; the repository's own stays, so that a download starting now waits on this one.
  fs::remove_all(locksFolder(repo), error);
  return {};
}

std::expected<std::string, std::string> blobDigest(const fs::path& file, const HubFile& listed) {
  if (listed.sha256) {
    auto digest = sha256OfFile(file);
    if (!digest) return std::unexpected(digest.error().description());
    return hexText(*digest);
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("open " + file.string() + ": " + std::strerror(errno));
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return std::unexpected("size of " + file.string() + ": " + error.message());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr);
  const std::string header = "blob " + std::to_string(size) + std::string(1, '\0');
  EVP_DigestUpdate(context.get(), header.data(), header.size());
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::unexpected("read " + file.string());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hexText(std::span<const std::uint8_t>(digest, length));
}

}  // namespace tamsel::platform::hub
