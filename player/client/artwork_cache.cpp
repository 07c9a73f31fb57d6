#include "player/client/artwork_cache.h"

#include <algorithm>
#include <system_error>

#include "common/tamsel_identity.h"
#include "platform/base/file.h"
#include "platform/base/private_files.h"
#include "platform/http/http_tasks.h"
#include "platform/os/crypto.h"
#include "platform/os/user_folders.h"

namespace tamsel::player {
namespace {

namespace fs = std::filesystem;

}  // namespace

ArtworkCache& ArtworkCache::installImageCache() {
  static ArtworkCache* cache = [] {
    Options options;
    if (auto caches = platform::userCacheFolder()) {
      options.directory = *caches / common::TamselIdentity::supportFolderName() / "images";
    }
    return new ArtworkCache(std::move(options));
  }();
  return *cache;
}

fs::path ArtworkCache::fileFor(const std::string& url) const {
  const auto digest = platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(url.data()), url.size()));
  return options_.directory / platform::hexText(digest);
}

std::uint64_t ArtworkCache::memoryBytes() const {
  std::lock_guard lock(mutex_);
  return memoryBytes_;
}

void ArtworkCache::remember(const std::string& url, const Bytes& body) {
  if (auto found = memory_.find(url); found != memory_.end()) {
    memoryBytes_ -= found->second.body.size();
    recency_.erase(found->second.place);
    memory_.erase(found);
  }
  if (body.size() > options_.memoryCapacity) return;
  recency_.push_front(url);
  memory_.emplace(url, Entry{body, recency_.begin()});
  memoryBytes_ += body.size();
  while (memoryBytes_ > options_.memoryCapacity) {
    auto oldest = memory_.find(recency_.back());
    memoryBytes_ -= oldest->second.body.size();
    memory_.erase(oldest);
    recency_.pop_back();
  }
}

std::optional<ArtworkCache::Bytes> ArtworkCache::cached(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = memory_.find(url); found != memory_.end()) {
      recency_.splice(recency_.begin(), recency_, found->second.place);
      return found->second.body;
    }
  }
  if (options_.directory.empty()) return std::nullopt;
  const fs::path file = fileFor(url);
  auto body = platform::readFileBytes(file, platform::file_limits::table);
  if (!body) return std::nullopt;
  std::error_code ignored;
  fs::last_write_time(file, fs::file_time_type::clock::now(), ignored);
  std::lock_guard lock(mutex_);
  remember(url, *body);
  return std::move(*body);
}

void ArtworkCache::store(const std::string& url, const Bytes& body) {
  {
    std::lock_guard lock(mutex_);
    remember(url, body);
  }
  if (options_.directory.empty() || body.size() > options_.diskCapacity) return;
  (void)platform::makePrivateFolder(options_.directory);
  (void)platform::writeFileAtomically(fileFor(url), std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), 0600);
  trimDisk();
}

void ArtworkCache::trimDisk() {
  struct Listed {
    fs::path path;
    std::uint64_t size;
    fs::file_time_type modified;
  };
  std::vector<Listed> listed;
  std::uint64_t total = 0;
  std::error_code error;
  for (fs::directory_iterator it(options_.directory, error), end; !error && it != end; it.increment(error)) {
    std::error_code sizeError, timeError;
    const auto size = it->file_size(sizeError);
    const auto modified = it->last_write_time(timeError);
    if (sizeError || timeError) continue;
    listed.push_back({it->path(), size, modified});
    total += size;
  }
  if (total <= options_.diskCapacity) return;
  std::ranges::sort(listed, {}, &Listed::modified);
  for (const auto& entry : listed) {
    if (total <= options_.diskCapacity) break;
    std::error_code ignored;
    if (fs::remove(entry.path, ignored)) total -= entry.size;
  }
}

platform::async::Async<JellyfinResult<ArtworkCache::Bytes>> ArtworkCache::load(JellyfinClient client, std::string url) {
  if (auto hit = cached(url)) co_return std::move(*hit);
  const auto& session = client.session();
  TAMSEL_CHECK(session.http != nullptr);
  platform::HttpRequest request;
  request.url = url;
  request.allowPlainHttp = true;
  request.caFile = session.caFile;
  request.headers = {{"Authorization", client.identity().header(std::nullopt)}};
  auto response = co_await platform::fetch(*session.http, std::move(request));
  if (!response) co_return std::unexpected(JellyfinFailure{std::move(response.error())});
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(JellyfinFailure{JellyfinError{JellyfinError::Status{response->status, "GET " + loggableURL(url), {}}}});
  }
  if (response->status == 200) store(url, response->body);
  co_return std::move(response->body);
}

}  // namespace tamsel::player
