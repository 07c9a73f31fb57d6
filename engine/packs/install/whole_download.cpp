#include "engine/packs/install/whole_download.h"

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>

#include "engine/packs/install/transfer_file.h"
#include "platform/base/file_move.h"

namespace tamsel::engine::MLXPackStore {

namespace {

using platform::async::Async;

// The transfer's state; the HTTP client's worker runs head() and chunk() one at a time.
struct Download {
  std::filesystem::path destination;
  std::filesystem::path temporary;
  std::string url;
  int64_t expectedBytes = 0;
  WrittenCallback written;
  int status = -1;
  int64_t total = 0;
  TransferFile file;
  std::optional<Error> failure;

  bool head(const platform::HttpResponseHead& head) {
    status = head.status;
    if (auto opened = file.open(temporary, 0); !opened) {
      failure = std::move(opened.error());
      return false;
    }
    return true;
  }

  bool chunk(std::span<const uint8_t> bytes) {
    total += int64_t(bytes.size());
    if (total > expectedBytes) {
      failure = Failure::artifact(destination.filename().string() + ": " + std::to_string(total) +
                                  " bytes, more than the manifest's " + std::to_string(expectedBytes));
      return false;
    }
    if (auto appended = file.append(bytes); !appended) {
      failure = std::move(appended.error());
      return false;
    }
    written(total);
    return true;
  }

  std::expected<void, Error> finish(std::expected<void, platform::HttpError> transport) {
    file.close();
    if (!failure && transport) {
      if (status == 200) {
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
        auto moved = platform::moveFileIntoPlace(temporary, destination);
        if (moved) return {};
        failure = std::move(moved.error());
      } else {
        failure = Failure::artifact(url + ": HTTP " + std::to_string(status));
      }
    }
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    if (failure) return std::unexpected(std::move(*failure));
    return std::unexpected(std::move(transport.error()));
  }
};

}  // namespace

Async<std::expected<void, Error>> download(Network& network, std::string url, int64_t expectedBytes,
                                           std::filesystem::path to, WrittenCallback written) {
  auto state = std::make_shared<Download>();
  state->destination = to;
  state->temporary = to;
  state->temporary += ".download-" + std::to_string(::getpid());
  state->url = url;
  state->expectedBytes = expectedBytes;
  state->written = std::move(written);
  platform::HttpRequest request;
  request.url = url;
  request.caFile = network.caFile;
  auto transfer = streamInto(network.client, std::move(request), state);
  auto transport = co_await std::move(transfer);
  co_return state->finish(std::move(transport));
}

}  // namespace tamsel::engine::MLXPackStore
