#include "engine/packs/install/pack_installation.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>

#include "engine/pack_format/chunked_pack.h"
#include "engine/packs/install/install_lock.h"
#include "platform/async/task.h"
#include "platform/base/file.h"
#include "platform/base/file_move.h"
#include "platform/base/private_files.h"

namespace tamsel::engine::MLXPackStore {

namespace {

using platform::async::Async;
using Lines = std::set<std::string>;

constexpr double stallSeconds = 20;
constexpr std::string_view verifiedFile = ".verified";
constexpr std::string_view partialFolder = ".partial";
constexpr std::string_view defaultTimingHead = "timing-head.safetensors";

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double fraction(int64_t done, int64_t total) {
  return std::min(double(done) / double(std::max<int64_t>(total, 1)), 1.0);
}

// A verified list: UTF-8 lines; a missing or unreadable file is an empty list.
Lines readLines(const std::filesystem::path& file) {
  Lines lines;
  auto text = platform::readFileText(file, platform::file_limits::document);
  if (!text) return lines;
  size_t start = 0;
  while (start <= text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    if (end > start) lines.insert(text->substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Sorted, joined with "\n", nothing after the last line, replaced whole.
std::expected<void, Error> writeLines(const std::filesystem::path& file, const Lines& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  auto written = platform::writeFileAtomically(file, text);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

std::expected<void, Error> createFolders(const std::filesystem::path& folder) {
  if (auto made = platform::makePrivateFolder(folder); !made) return std::unexpected(made.error());
  return {};
}

// The size of a regular file (not followed through a link); none otherwise.
std::optional<int64_t> regularFileSize(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return int64_t(st.st_size);
}

std::string partialName(std::string_view path) {
  std::string name;
  for (char c : path) name += c == '/' ? std::string("%2F") : std::string(1, c);
  return name;
}

// One installation's state: its entry, variant, folders, locks, verified lists and jobs. Only the
// installation's own task touches it, apart from the transfers' callbacks (see `installedBytes`).
class Installation {
 public:
  Installation(Network& network, Pack pack, Variant variant, std::filesystem::path dir, WaitingCallback waiting,
               ProgressCallback progress)
      : network(network),
        pack(std::move(pack)),
        variant(std::move(variant)),
        dir(std::move(dir)),
        store(ChunkedPack::store(this->dir)),
        waiting(std::move(waiting)),
        progress(std::move(progress)) {}

  Network& network;
  const Pack pack;
  const Variant variant;
  const std::filesystem::path dir;
  const std::filesystem::path store;
  const WaitingCallback waiting;
  const ProgressCallback progress;

  std::shared_ptr<InstallLock> lock;
  std::shared_ptr<InstallLock> chunkLock;  // released first: declared after `lock`, reset before it
  Lines verified;
  Lines chunkVerified;
  std::vector<Artifact> artifacts;
  std::vector<Artifact> missing;
  std::vector<Artifact> chunkServed;
  std::vector<Job> jobs;
  int64_t total = 0;
  std::atomic<int64_t> installedBytes{0};  // foreground: read by the running transfer's callback

  InstallLock::Waiting lockWaiting() const {
    return [progress = progress](int64_t done, int64_t total) { progress(fraction(done, total)); };
  }

  void publish(int64_t done) {
    lock->report(done, total);
    progress(fraction(done, total));
  }

  void releaseLocks() {
    if (chunkLock) chunkLock->release();
    if (lock) lock->release();
  }

  std::expected<void, Error> writeVerified() { return writeLines(dir / verifiedFile, verified); }

  static bool names(const std::string& line, std::string_view path) {
    return line.size() > path.size() && line.starts_with(path) && line[path.size()] == ' ';
  }

  // Drops the path's line before its file is replaced, so that no line ever names bytes the file no
  // longer holds.
  std::expected<void, Error> forget(std::string_view path) {
    if (std::erase_if(verified, [&](const std::string& line) { return names(line, path); }) == 0) return {};
    return writeVerified();
  }

  std::expected<void, Error> record(const Artifact& artifact) {
    std::erase_if(verified, [&](const std::string& line) { return names(line, artifact.path); });
    verified.insert(artifact.path + " " + artifact.sha256);
    return writeVerified();
  }

  std::expected<void, Error> classify() {
    for (const auto& artifact : artifacts) {
      auto file = destination(artifact, dir);
      if (!file) return std::unexpected(std::move(file.error()));
      if (const auto size = regularFileSize(*file)) {
        if (*size != artifact.sizeBytes) {
          missing.push_back(artifact);
        } else if (verified.contains(artifact.path + " " + artifact.sha256)) {
          log("PACK " + artifact.path + ": verified before, not hashed");
        } else {
          auto hashed = timedHash(*file);
          if (!hashed) return std::unexpected(std::move(hashed.error()));
          const bool matches = hashed->sha256 == artifact.sha256;
          log(format("PACK %s: hashed %lld MB in %.2f s (%s)", artifact.path.c_str(),
                     static_cast<long long>(mebibytes(*size)), hashed->seconds,
                     matches ? "matches" : "MISMATCH, downloading again"));
          if (!matches) {
            missing.push_back(artifact);
          } else if (auto recorded = record(artifact); !recorded) {
            return recorded;
          }
        }
        continue;
      }
      if (variant.chunked && variant.chunked->layout.file(artifact.path)) {
        missing.push_back(artifact);
      } else if (ChunkedPack::holds(artifact.path, artifact.sha256, artifact.sizeBytes, dir)) {
        log("PACK " + artifact.path + ": in the chunk store (layout.json), not fetched");
      } else {
        missing.push_back(artifact);
      }
    }
    return {};
  }

  // The layout's format, then every name it holds, before any of them becomes a path.
  std::expected<void, Error> checkLayout() const {
    const auto& layout = variant.chunked->layout;
    if (!ChunkedPack::readableFormats.contains(layout.format))
      return std::unexpected(Failure::registry(pack.id + ": chunk layout " + layout.format));
    for (const auto& file : layout.files) {
      for (const auto& chunk : file.chunks)
        if (!ChunkedPack::isChunkName(chunk.sha256))
          return std::unexpected(Failure::registry(pack.id + ": chunk name " + chunk.sha256 + " is not a SHA-256"));
      if (!ChunkedPack::isInsidePath(file.path))
        return std::unexpected(Failure::artifact(file.path + " escapes the pack directory"));
    }
    return {};
  }

  // Picks the missing artifacts the layout serves with the same digest and size; the rest stay whole.
  std::vector<Artifact> pickChunkServed() {
    std::vector<Artifact> whole;
    for (auto& artifact : missing) {
      const auto* file = variant.chunked->layout.file(artifact.path);
      if (file && file->sha256 == artifact.sha256 && file->size == artifact.sizeBytes) {
        chunkServed.push_back(artifact);
      } else {
        whole.push_back(artifact);
      }
    }
    return whole;
  }

  // Under the chunk store's lock: one job per chunk of the chunk-served files that is not present.
  std::expected<void, Error> chunkJobs() {
    chunkVerified = readLines(store / verifiedFile);
    std::set<std::string, std::less<>> seen;
    for (const auto& artifact : chunkServed) {
      for (const auto& chunk : variant.chunked->layout.file(artifact.path)->chunks) {
        if (!seen.insert(chunk.sha256).second) continue;
        const auto file = store / chunk.sha256;
        if (regularFileSize(file) == chunk.length) {
          if (chunkVerified.contains(chunk.sha256)) continue;
          auto hashed = sha256(file);
          if (!hashed) return std::unexpected(std::move(hashed.error()));
          if (*hashed == chunk.sha256) {
            chunkVerified.insert(chunk.sha256);
            continue;
          }
        }
        jobs.push_back({Artifact{chunk.sha256, variant.chunked->base + chunk.sha256, chunk.length, chunk.sha256},
                        store / partialFolder / chunk.sha256, file});
      }
    }
    if (auto written = writeLines(store / verifiedFile, chunkVerified); !written) return written;
    log("PACK " + pack.id + ": " + std::to_string(chunkServed.size()) + " file(s) as chunks, " +
        std::to_string(jobs.size()) + " chunk(s) to fetch");
    return {};
  }

  std::expected<void, Error> wholeJobs(const std::vector<Artifact>& whole) {
    for (const auto& artifact : whole) {
      if (auto made = createFolders(dir / partialFolder); !made) return made;
      auto final = destination(artifact, dir);
      if (!final) return std::unexpected(std::move(final.error()));
      jobs.push_back({artifact, dir / partialFolder / partialName(artifact.path), std::move(*final)});
    }
    for (const auto& job : jobs)
      if (__builtin_add_overflow(total, job.artifact.sizeBytes, &total))
        return std::unexpected(Failure::artifact(pack.id + ": the files' sizes add up past a signed 64-bit count"));
    return {};
  }

  bool isChunk(const Job& job) const {
    return job.final.parent_path().lexically_normal() == store.lexically_normal();
  }

  std::expected<void, Error> install(const Job& job) {
    const auto& artifact = job.artifact;
    auto hashed = timedHash(job.partial);
    if (!hashed) return std::unexpected(std::move(hashed.error()));
    log(format("PACK %s: downloaded, hashed %lld MB in %.2f s", artifact.path.c_str(),
               static_cast<long long>(mebibytes(artifact.sizeBytes)), hashed->seconds));
    if (hashed->sha256 != artifact.sha256) {
      std::error_code ignored;
      std::filesystem::remove(job.partial, ignored);
      return std::unexpected(Failure::artifact(artifact.path + ": SHA-256 mismatch after download"));
    }
    if (auto made = createFolders(job.final.parent_path()); !made) return made;
    const bool chunk = isChunk(job);
    if (chunk) {
      if (chunkVerified.erase(artifact.path) > 0) {
        if (auto written = writeLines(store / verifiedFile, chunkVerified); !written) return written;
      }
    } else if (auto forgotten = forget(artifact.path); !forgotten) {
      return forgotten;
    }
    if (auto moved = platform::moveFileIntoPlace(job.partial, job.final); !moved)
      return std::unexpected(Failure::artifact(artifact.path + ": rename into place failed (errno " +
                                               std::to_string(moved.error().code.value()) + ")"));
    if (!chunk) return record(artifact);
    chunkVerified.insert(artifact.path);
    return writeLines(store / verifiedFile, chunkVerified);
  }

  std::expected<void, Error> placeChunkServed() {
    auto written = platform::writeFileAtomically(dir / ChunkedPack::layoutFile, variant.chunked->layout.encode());
    if (!written) return std::unexpected(std::move(written.error()));
    for (const auto& artifact : chunkServed) {
      auto file = destination(artifact, dir);
      if (!file) return std::unexpected(std::move(file.error()));
      if (auto forgotten = forget(artifact.path); !forgotten) return forgotten;
      const auto& chunks = variant.chunked->layout.file(artifact.path)->chunks;
      if (chunks.size() != 1) {
        std::error_code ignored;
        std::filesystem::remove(*file, ignored);
        continue;
      }
      auto linked = ChunkedPack::linkChunk(store / chunks.front().sha256, *file);
      if (!linked) return std::unexpected(Failure::artifact(linked.error().message));
      if (auto recorded = record(artifact); !recorded) return recorded;
    }
    return {};
  }

  std::expected<std::string, Error> timingHead() const {
    if (!pack.timingHead) return std::string(defaultTimingHead);
    const std::string& name = *pack.timingHead;
    const auto listed = [&](const std::vector<Artifact>& list) {
      return std::ranges::any_of(list, [&](const Artifact& a) { return a.path == name; });
    };
    const bool known = listed(variant.artifacts) || (variant.optionalArtifacts && listed(*variant.optionalArtifacts));
    if (!known || name.find('/') != std::string::npos)
      return std::unexpected(Failure::registry(pack.id + ": timing_head " + name + " is not one of its artifacts"));
    log("PACK " + pack.id + ": timing head " + name);
    return name;
  }
};

// One job's transfer: pinned source, its folder, the resumable download.
Async<std::expected<void, Error>> transfer(Installation& installation, size_t index, WrittenCallback written) {
  const Job& job = installation.jobs[index];
  if (!job.artifact.url)
    co_return std::unexpected(Failure::artifact(job.artifact.path +
                                                ": served only as chunks, and its chunks are not in the manifest's layout"));
  auto source = pinned(*job.artifact.url, job.artifact.path);
  if (!source) co_return std::unexpected(std::move(source.error()));
  if (auto made = createFolders(job.partial.parent_path()); !made) co_return made;
  auto downloading = resumableDownload(installation.network, job.artifact, *source, job.partial,
                                       installation.waiting, std::move(written));
  co_return co_await std::move(downloading);
}

Async<std::expected<void, Error>> foreground(Installation& installation) {
  for (size_t i = 0; i < installation.jobs.size(); ++i) {
    WrittenCallback written = [&installation](int64_t bytes) {
      installation.publish(installation.installedBytes.load() + bytes);
    };
    auto transferring = transfer(installation, i, std::move(written));
    auto transferred = co_await std::move(transferring);
    if (!transferred) co_return transferred;
    if (auto installed = installation.install(installation.jobs[i]); !installed) co_return installed;
    installation.installedBytes += installation.jobs[i].artifact.sizeBytes;
  }
  co_return std::expected<void, Error>{};
}

using Outcomes = std::vector<std::expected<void, Error>>;
using TransferTask = platform::async::Task<std::expected<void, Error>>;

Async<Outcomes> awaitAll(std::shared_ptr<std::vector<TransferTask>> tasks) {
  Outcomes outcomes;
  for (const auto& task : *tasks) {
    auto finished = task.value();
    outcomes.push_back(co_await finished);
  }
  co_return outcomes;
}

// Every transfer at once; each runs to its end whatever the others do. Installed in list order only
// when all succeeded.
Async<std::expected<void, Error>> background(Installation& installation) {
  auto tally = std::make_shared<Progress>(installation.jobs.size());
  auto tasks = std::make_shared<std::vector<TransferTask>>();
  for (size_t i = 0; i < installation.jobs.size(); ++i) {
    WrittenCallback written = [&installation, tally, i](int64_t bytes) { installation.publish(tally->set(i, bytes)); };
    tasks->push_back(platform::async::spawn(platform::async::Executor::pool(), transfer(installation, i, std::move(written))));
  }
  std::function<void()> cancelAll = [tasks] {
    for (const auto& task : *tasks) task.cancel();
  };
  auto waiting = platform::async::withCancellationHandler(awaitAll(tasks), std::move(cancelAll));
  const Outcomes outcomes = co_await std::move(waiting);
  for (const auto& outcome : outcomes)
    if (!outcome) co_return outcome;
  for (const auto& job : installation.jobs)
    if (auto installed = installation.install(job); !installed) co_return installed;
  co_return std::expected<void, Error>{};
}

// Steps 8 to 15, under the install lock.
Async<std::expected<std::string, Error>> installUnderLock(Installation& installation, bool optional, bool all) {
  installation.verified = readLines(installation.dir / verifiedFile);
  installation.artifacts = installation.variant.artifacts;
  if (optional && installation.variant.optionalArtifacts)
    installation.artifacts.insert(installation.artifacts.end(), installation.variant.optionalArtifacts->begin(),
                                  installation.variant.optionalArtifacts->end());
  if (auto classified = installation.classify(); !classified) co_return std::unexpected(std::move(classified.error()));
  std::vector<Artifact> whole = installation.missing;
  if (installation.variant.chunked) {
    if (auto checked = installation.checkLayout(); !checked) co_return std::unexpected(std::move(checked.error()));
    whole = installation.pickChunkServed();
    if (!installation.chunkServed.empty()) {
      if (auto made = createFolders(installation.store); !made) co_return std::unexpected(std::move(made.error()));
      auto acquiring = InstallLock::acquire(installation.store, stallSeconds, installation.lockWaiting(),
                                            installation.network.clock);
      auto held = co_await std::move(acquiring);
      if (!held) co_return std::unexpected(std::move(held.error()));
      installation.chunkLock = std::move(*held);
      if (auto listed = installation.chunkJobs(); !listed) co_return std::unexpected(std::move(listed.error()));
    }
  }
  if (auto listed = installation.wholeJobs(whole); !listed) co_return std::unexpected(std::move(listed.error()));
  if (!installation.jobs.empty()) {
    auto transferring = all ? background(installation) : foreground(installation);
    auto transferred = co_await std::move(transferring);
    if (!transferred) co_return std::unexpected(std::move(transferred.error()));
  }
  if (installation.variant.chunked && !installation.chunkServed.empty()) {
    if (auto placed = installation.placeChunkServed(); !placed) co_return std::unexpected(std::move(placed.error()));
  }
  co_return installation.timingHead();
}

}  // namespace

std::expected<std::filesystem::path, Error> installDirectory(std::string_view name, const std::filesystem::path& root) {
  constexpr std::string_view allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
  if (name.empty() || name == "." || name == ".." ||
      !std::ranges::all_of(name, [&](char c) { return allowed.find(c) != std::string_view::npos; }))
    return std::unexpected(Failure::registry("install_dir " + std::string(name) + " is not a plain directory name"));
  return root / name;
}

std::expected<std::filesystem::path, Error> destination(const Artifact& artifact, const std::filesystem::path& dir) {
  const auto escapes = [&] { return std::unexpected(Failure::artifact(artifact.path + " escapes the pack directory")); };
  if (!ChunkedPack::isInsidePath(artifact.path)) return escapes();
  // A folder on the way that is a symbolic link would lead the file out of the install folder.
  auto folder = dir;
  const std::filesystem::path relative(artifact.path);
  for (auto piece = relative.begin(); piece != relative.end() && std::next(piece) != relative.end(); ++piece) {
    folder /= *piece;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return escapes();
  }
  return dir / relative;
}

Async<std::expected<Installed, Error>> ensurePack(Network& network, std::optional<std::string> id, Platform platform,
                                                  std::filesystem::path root, Runtime runtime,
                                                  std::optional<bool> background, bool optional,
                                                  WaitingCallback waiting, ProgressCallback progress) {
  const bool all = background.value_or(useBackgroundSession);
  const auto t0 = std::chrono::steady_clock::now();
  auto resolving = resolve(network, id, platform, runtime);
  auto pack = co_await std::move(resolving);
  if (!pack) co_return std::unexpected(std::move(pack.error()));
  auto manifestURL = pinned(pack->manifestURL, pack->id + " manifest");
  if (!manifestURL) co_return std::unexpected(std::move(manifestURL.error()));
  const double registrySeconds = seconds(t0);
  const auto t1 = std::chrono::steady_clock::now();
  auto fetching = fetch(network, *manifestURL);
  auto bytes = co_await std::move(fetching);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  log(format("PACK %s: registry %.2f s, manifest %.2f s", pack->id.c_str(), registrySeconds, seconds(t1)));
  if (usesSignedRegistry()) {
    if (!pack->manifestSHA256)
      co_return std::unexpected(Failure::registry(pack->id + ": the signed registry pins no manifest hash"));
    if (sha256(*bytes) != *pack->manifestSHA256)
      co_return std::unexpected(Failure::registry(pack->id + ": manifest does not match the signed registry"));
  }
  auto manifest = decodeManifest(*bytes);
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));
  const auto variant = std::ranges::find(manifest->variants, name(runtime), &Variant::runtime);
  if (variant == manifest->variants.end())
    co_return std::unexpected(Failure::registry(pack->id + ": manifest has no " + std::string(name(runtime)) + " variant"));
  auto dir = installDirectory(variant->installDir, root);
  if (!dir) co_return std::unexpected(std::move(dir.error()));
  if (auto made = createFolders(*dir); !made) co_return std::unexpected(std::move(made.error()));
  auto installation = std::make_shared<Installation>(network, *pack, std::move(*variant), *dir, std::move(waiting),
                                                     std::move(progress));
  auto acquiring = InstallLock::acquire(*dir, stallSeconds, installation->lockWaiting(), network.clock);
  auto held = co_await std::move(acquiring);
  if (!held) co_return std::unexpected(std::move(held.error()));
  installation->lock = std::move(*held);
  auto installing = installUnderLock(*installation, optional, all);
  auto timingHead = co_await std::move(installing);
  installation->releaseLocks();
  if (!timingHead) co_return std::unexpected(std::move(timingHead.error()));
  co_return Installed{*dir, std::move(*pack), std::move(*timingHead)};
}

Async<std::expected<std::filesystem::path, Error>> ensure(Network& network, std::optional<std::string> id,
                                                          Platform platform, std::filesystem::path root, Runtime runtime,
                                                          std::optional<bool> background, bool optional,
                                                          WaitingCallback waiting, ProgressCallback progress) {
  auto installing = ensurePack(network, std::move(id), platform, std::move(root), runtime, background, optional,
                               std::move(waiting), std::move(progress));
  auto installed = co_await std::move(installing);
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  co_return std::move(installed->dir);
}

}  // namespace tamsel::engine::MLXPackStore
