#include "engine/packs/install/resumable_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <numeric>
#include <optional>

#include "engine/packs/install/transfer_file.h"
#include "platform/async/sleep.h"
#include "platform/base/check.h"

namespace tamsel::engine::MLXPackStore {

namespace {

using platform::async::Async;

// The partial file's size, 0 when it cannot be read.
int64_t measure(const std::filesystem::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

// The start a 206 answer's Content-Range gives ("bytes 10-19/20" is 10); nothing unless it is a number.
std::optional<int64_t> rangeStart(std::string_view value) {
  std::string_view last;
  for (size_t start = 0; start < value.size();) {
    size_t space = value.find(' ', start);
    if (space == std::string_view::npos) space = value.size();
    if (space > start) last = value.substr(start, space - start);
    start = space + 1;
  }
  while (last.starts_with('-')) last.remove_prefix(1);
  const auto first = last.substr(0, last.find('-'));
  int64_t number = 0;
  const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), number);
  if (first.empty() || error != std::errc() || end != first.data() + first.size()) return std::nullopt;
  return number;
}

// One attempt: a request and what its answer did to the partial file. The HTTP client's worker thread
// runs head() and chunk() one at a time; `offset` and the file are theirs, `failure` is guarded.
struct Attempt {
  std::filesystem::path destination;
  std::string requestURL;
  int64_t expectedBytes = 0;
  WaitingCallback waiting;
  WrittenCallback written;
  int64_t offset = 0;
  TransferFile file;

  std::mutex lock;
  std::optional<Error> failure;

  void record(Error error) {
    std::lock_guard guard(lock);
    if (!failure) failure = std::move(error);
  }

  bool head(const platform::HttpResponseHead& head) {
    const int status = head.status;
    if (status == 200) {
      if (offset > 0)
        log("PACK " + destination.filename().string() + ": asked from " + std::to_string(mebibytes(offset)) +
            " MB, the server sent the whole file");
      offset = 0;
    } else if (status == 206) {
      const std::string value(head.header("Content-Range").value_or(""));
      if (rangeStart(value) != offset) {
        record(Failure::artifact(requestURL + ": asked for bytes from " + std::to_string(offset) + ", got " +
                                 (value.empty() ? "no range" : value)));
        return false;
      }
    } else if (status == 429 || (status >= 500 && status <= 599)) {
      record(ServerUnavailable{requestURL, status});
      return false;
    } else {
      record(Failure::artifact(requestURL + ": HTTP " + std::to_string(status)));
      return false;
    }
    if (auto opened = file.open(destination, offset); !opened) {
      record(std::move(opened.error()));
      return false;
    }
    if (waiting) waiting(false);
    written(offset);
    return true;
  }

  bool chunk(std::span<const uint8_t> bytes) {
    if (!file.isOpen()) return true;  // the body of an answer that was refused
    const int64_t count = offset + int64_t(bytes.size());
    if (count > expectedBytes) {
      record(Failure::artifact(destination.filename().string() + ": " + std::to_string(count) +
                               " bytes, more than the manifest's " + std::to_string(expectedBytes)));
      return false;
    }
    if (auto appended = file.append(bytes); !appended) {
      record(std::move(appended.error()));
      return false;
    }
    offset = count;
    written(offset);
    return true;
  }

  std::expected<void, Error> outcome(std::expected<void, platform::HttpError> transport) {
    file.close();
    {
      std::lock_guard guard(lock);
      if (failure) return std::unexpected(std::move(*failure));
    }
    if (platform::async::isCancelled()) return std::unexpected(platform::async::CancellationError{});
    if (!transport) return std::unexpected(std::move(transport.error()));
    if (offset == expectedBytes) return {};
    return std::unexpected(Failure::artifact(destination.filename().string() + ": the transfer ended at " +
                                             std::to_string(offset) + " of " + std::to_string(expectedBytes) +
                                             " bytes"));
  }
};

Async<std::expected<void, Error>> attempt(Network& network, std::shared_ptr<Attempt> state) {
  platform::HttpRequest request;
  request.url = state->requestURL;
  request.idleTimeout = std::chrono::seconds(60);
  request.caFile = network.caFile;
  if (state->offset > 0) request.range = std::to_string(state->offset) + "-";
  auto transfer = streamInto(network.client, std::move(request), state);
  auto transport = co_await std::move(transfer);
  co_return state->outcome(std::move(transport));
}

}  // namespace

Async<std::expected<void, Error>> resumableDownload(Network& network, Artifact artifact, std::string from,
                                                    std::filesystem::path to, WaitingCallback waiting,
                                                    WrittenCallback written) {
  const int64_t expected = artifact.sizeBytes;
  auto pause = std::chrono::duration_cast<platform::Clock::Duration>(retryPause);
  while (true) {
    int64_t size = measure(to);
    if (size > expected) {
      std::error_code ignored;
      std::filesystem::remove(to, ignored);
      size = 0;
    }
    if (size == expected) {
      // An empty artifact has nothing to fetch; its partial file must still exist to be hashed and moved.
      if (expected == 0) {
        if (auto made = TransferFile::createEmpty(to); !made) co_return std::unexpected(std::move(made.error()));
      }
      log("PACK " + artifact.path + ": complete in .partial from an earlier run");
      written(size);
      co_return std::expected<void, Error>{};
    }
    if (size > 0)
      log("PACK " + artifact.path + ": resuming at " + std::to_string(mebibytes(size)) + " of " +
          std::to_string(mebibytes(expected)) + " MB");
    auto state = std::make_shared<Attempt>();
    state->destination = to;
    state->requestURL = from;
    state->expectedBytes = expected;
    state->waiting = waiting;
    state->written = written;
    state->offset = size;
    auto running = attempt(network, state);
    auto result = co_await std::move(running);
    if (result) co_return result;
    if (!waitsForNetwork(result.error()) || platform::async::isCancelled()) co_return result;
    const int64_t now = measure(to);
    const auto thisPause = now > size ? std::chrono::duration_cast<platform::Clock::Duration>(retryPause) : pause;
    if (waiting) waiting(true);
    log(format("PACK %s: %s at %lld of %lld MB; waiting for the network, again in %.0f s", artifact.path.c_str(),
               describe(result.error()).c_str(), static_cast<long long>(mebibytes(now)),
               static_cast<long long>(mebibytes(expected)), std::chrono::duration<double>(thisPause).count()));
    auto sleeping = platform::async::sleep(thisPause, network.clock);
    auto slept = co_await sleeping;
    if (!slept) co_return std::unexpected(slept.error());
    pause = std::min<platform::Clock::Duration>(2 * thisPause, retryPauseLimit);
  }
}

int64_t Progress::set(size_t index, int64_t bytes) {
  std::lock_guard guard(lock_);
  TAMSEL_CHECK(index < bytes_.size(), "a job index of this installation");
  bytes_[index] = bytes;
  return std::accumulate(bytes_.begin(), bytes_.end(), int64_t{0});
}

}  // namespace tamsel::engine::MLXPackStore
