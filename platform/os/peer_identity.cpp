#include "platform/os/peer_identity.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <expected>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/base/file.h"
#include "platform/os/crypto.h"
#include "platform/os/json.h"
#include "platform/os/unique_fd.h"
#include "platform/os/unix_socket.h"

#ifndef TAMSEL_TEAM_ID
#error "TAMSEL_TEAM_ID must name the build's team identifier"
#endif

namespace tamsel::platform {
namespace {

namespace fs = std::filesystem;

PeerValidation refuse(PeerCheckStatus status, std::string detail) { return {status, std::move(detail)}; }

// The process id that a pidfd names, -1 once the process has ended.
std::optional<pid_t> pidOfPidfd(int pidfd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with("Pid:")) return static_cast<pid_t>(std::stol(line.substr(4)));
  }
  return std::nullopt;
}

bool processAlive(int pidfd) { return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

using Manifest = ProgramManifest;

bool plainFileName(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

constexpr std::string_view manifestSuffix = ".manifest.json";

std::optional<Manifest> readManifest(const fs::path& folder, std::string_view identifier) {
  if (!plainFileName(identifier)) return std::nullopt;
  const auto text = readFileText(folder / (std::string(identifier) + std::string(manifestSuffix)), file_limits::small);
  if (!text) return std::nullopt;
  auto json = parseJSON(*text);
  if (!json || !json->is_object()) return std::nullopt;
  auto field = [&json](const char* key) -> std::optional<std::string> {
    auto found = json->find(key);
    if (found == json->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  auto program = field("program");
  auto digest = field("sha256");
  auto team = field("team");
  if (!program || !digest || !team || !plainFileName(*program) || digest->size() != 64) return std::nullopt;
  return Manifest{std::string(identifier), *program, *digest, *team};
}

// Digests of running images, by the identity of the file they were read from.
using ImageKey = std::tuple<dev_t, ino_t, std::int64_t, std::int64_t, off_t>;

std::optional<std::string> imageDigest(int image, const struct stat& info) {
  // Never destroyed: a socket's thread may still check a peer while the program exits.
  static std::mutex& lock = *new std::mutex;
  static std::map<ImageKey, std::string>& cache = *new std::map<ImageKey, std::string>;
  const ImageKey key{info.st_dev, info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_size};
  {
    std::lock_guard guard(lock);
    if (auto found = cache.find(key); found != cache.end()) return found->second;
  }
  const auto hashed = sha256OfOpenFile(image);
  if (!hashed) return std::nullopt;
  std::string digest = hexText(*hashed);
  std::lock_guard guard(lock);
  cache.emplace(key, digest);
  return digest;
}

// Finds the manifest that vouches for the running program `running` (its /proc/PID/exe target),
// or says why there is none.
using ManifestLookup = std::function<std::expected<Manifest, std::string>(const std::string& running)>;

// The effective uid in a process's "status" file (opened through its /proc folder).
std::optional<uid_t> effectiveUidOf(int processFolder) {
  UniqueFd status(::openat(processFolder, "status", O_RDONLY | O_CLOEXEC));
  if (status.get() < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(status.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  const auto at = text.find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  unsigned long real = 0, effective = 0;
  if (std::sscanf(text.c_str() + at + 5, "%lu %lu", &real, &effective) != 2) return std::nullopt;
  return static_cast<uid_t>(effective);
}

// Checks the process that `pidfd` names. A peer of a socket brings the uid that the socket
// reported (`fromSocket`); otherwise the process's own status file tells.
PeerValidation checkProcess(int pidfd, bool fromSocket, std::optional<uid_t> socketUid,
                            const Installation& installation, const ManifestLookup& lookup) {
  auto pid = pidOfPidfd(pidfd);
  if (!pid || *pid <= 0) return refuse(PeerCheckStatus::noSuchCode, "the peer process has ended");

  auto uidRefused = [](std::optional<uid_t> uid) {
    return refuse(PeerCheckStatus::requirementFailed,
                  "the peer runs as uid " + (uid ? std::to_string(*uid) : std::string("?")) + ", not " +
                      std::to_string(geteuid()));
  };
  if (fromSocket && (!socketUid || *socketUid != geteuid())) return uidRefused(socketUid);

  // Open the process's folder, then make sure the pidfd's process still lives: only then does the
  // folder belong to the peer and not to a later process that reused its number.
  const std::string procPath = "/proc/" + std::to_string(*pid);
  UniqueFd process(::open(procPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (process.get() < 0 || !processAlive(pidfd)) {
    return refuse(PeerCheckStatus::noSuchCode, "the peer process has ended");
  }
  if (!fromSocket) {
    auto uid = effectiveUidOf(process.get());
    if (!uid || *uid != geteuid()) return uidRefused(uid);
  }
  char target[4096];
  ssize_t length = ::readlinkat(process.get(), "exe", target, sizeof target - 1);
  if (length <= 0) return refuse(PeerCheckStatus::noSuchCode, "cannot read the peer's program");
  const std::string running(target, static_cast<std::size_t>(length));
  if (running.ends_with(" (deleted)")) {
    return refuse(PeerCheckStatus::codeChangedOnDisk, "the peer's program " + running);
  }

  auto manifest = lookup(running);
  if (!manifest) return refuse(PeerCheckStatus::requirementFailed, manifest.error());
  if (manifest->team != installation.team) {
    return refuse(PeerCheckStatus::requirementFailed,
                  "the manifest of " + manifest->identifier + " names team " + manifest->team);
  }
  std::error_code error;
  const fs::path folder = fs::canonical(installation.folder, error);
  if (error) return refuse(PeerCheckStatus::requirementFailed, "no installation folder");
  const fs::path expected = folder / manifest->program;
  if (running != expected.string()) {
    return refuse(PeerCheckStatus::requirementFailed, "the peer runs " + running + ", not " + expected.string());
  }
  struct stat folderInfo{};
  if (::stat(folder.c_str(), &folderInfo) != 0 || (folderInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
      (folderInfo.st_uid != 0 && folderInfo.st_uid != geteuid())) {
    return refuse(PeerCheckStatus::requirementFailed, "the installation folder " + folder.string() +
                                                          " may be changed by others");
  }

  UniqueFd image(::openat(process.get(), "exe", O_RDONLY | O_CLOEXEC));
  struct stat imageInfo{};
  struct stat onDisk{};
  if (image.get() < 0 || ::fstat(image.get(), &imageInfo) != 0) {
    return refuse(PeerCheckStatus::noSuchCode, "cannot read the peer's program");
  }
  if (::stat(expected.c_str(), &onDisk) != 0 || onDisk.st_dev != imageInfo.st_dev || onDisk.st_ino != imageInfo.st_ino) {
    return refuse(PeerCheckStatus::codeChangedOnDisk, expected.string() + " is no longer the program the peer runs");
  }
  if ((imageInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refuse(PeerCheckStatus::requirementFailed, expected.string() + " may be changed by others");
  }
  auto digest = imageDigest(image.get(), imageInfo);
  if (!digest || *digest != manifest->sha256) {
    return refuse(PeerCheckStatus::signatureInvalid, expected.string() + " does not match its manifest");
  }
  return {PeerCheckStatus::valid, manifest->identifier + " pid " + std::to_string(*pid) + " " + running};
}

PeerValidation checkPeer(int fd, const Installation& installation, const ManifestLookup& lookup) {
  auto pidfdValue = tamselPeerPidfd(fd);
  if (!pidfdValue) return refuse(PeerCheckStatus::param, "no pidfd for the peer");
  UniqueFd pidfd(*pidfdValue);
  return checkProcess(pidfd.get(), true, tamselPeerUID(fd), installation, lookup);
}

ManifestLookup byIdentifier(std::string_view identifier, const Installation& installation) {
  return [identifier = std::string(identifier), &installation](const std::string&) -> std::expected<Manifest, std::string> {
    auto manifest = readManifest(installation.folder, identifier);
    if (!manifest) return std::unexpected("no manifest for " + identifier + " in " + installation.folder.string());
    return *manifest;
  };
}

}  // namespace

std::optional<ProgramManifest> readProgramManifest(const std::filesystem::path& folder, std::string_view identifier) {
  return readManifest(folder, identifier);
}

std::optional<std::string> fileSHA256(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info{};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) return std::nullopt;
  return imageDigest(file.get(), info);
}

const Installation& Installation::current() {
  static const Installation installation = [] {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    return Installation{error ? fs::path() : program.parent_path(), TAMSEL_TEAM_ID};
  }();
  return installation;
}

PeerValidation validatePeer(int fd, std::string_view identifier, const Installation& installation) {
  return checkPeer(fd, installation, byIdentifier(identifier, installation));
}

PeerValidation validateProcess(int pidfd, std::string_view identifier, const Installation& installation) {
  return checkProcess(pidfd, false, std::nullopt, installation, byIdentifier(identifier, installation));
}

PeerValidation validateTeamPeer(int fd, const Installation& installation) {
  return checkPeer(fd, installation, [&](const std::string& running) -> std::expected<Manifest, std::string> {
    const std::string program = fs::path(running).filename().string();
    std::error_code error;
    std::vector<fs::path> manifests;
    for (fs::directory_iterator entry(installation.folder, error), end; !error && entry != end;
         entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      if (name.ends_with(manifestSuffix) && name.size() > manifestSuffix.size()) manifests.push_back(entry->path());
    }
    std::sort(manifests.begin(), manifests.end());  // the same choice on every call
    for (const auto& path : manifests) {
      const std::string name = path.filename().string();
      auto manifest = readManifest(installation.folder, name.substr(0, name.size() - manifestSuffix.size()));
      if (manifest && manifest->program == program && manifest->team == installation.team) return *manifest;
    }
    return std::unexpected("no manifest in " + installation.folder.string() + " lists " + program + " of team " +
                           installation.team);
  });
}

std::int32_t tamselPeerValidation(int fd, std::string_view identifier) {
  return static_cast<std::int32_t>(validatePeer(fd, identifier, Installation::current()).status);
}

bool tamselValidatePeer(int fd, std::string_view identifier) { return tamselPeerValidation(fd, identifier) == 0; }

}  // namespace tamsel::platform
