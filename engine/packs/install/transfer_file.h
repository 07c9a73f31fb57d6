#pragma once
// The file a transfer writes: opened at a given length (created when missing, truncated to it), then
// appended to as bytes arrive. Used from one thread at a time (the HTTP client's worker).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "engine/packs/registry/pack_store_error.h"
#include "platform/http/http_tasks.h"

namespace tamsel::engine::MLXPackStore {

class TransferFile {
 public:
  TransferFile() = default;
  ~TransferFile() { close(); }
  TransferFile(const TransferFile&) = delete;
  TransferFile& operator=(const TransferFile&) = delete;

  // Creates the file when it does not exist (artifact "<path>: cannot create"), opens it for writing,
  // truncates it to `length` and moves to its end (the file system's error otherwise).
  std::expected<void, Error> open(const std::filesystem::path& path, int64_t length);
  std::expected<void, Error> append(std::span<const uint8_t> bytes);
  bool isOpen() const { return fd_ >= 0; }
  void close();

  // An empty file at `path` unless one is there.
  static std::expected<void, Error> createEmpty(const std::filesystem::path& path);

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// A streamed transfer whose answer goes to `state`: its head(head) and chunk(bytes) are the HTTP client's
// handlers (on its worker thread); the value is the transfer's completion.
template <class State>
platform::async::Async<std::expected<void, platform::HttpError>> streamInto(platform::HttpClient& client,
                                                                           platform::HttpRequest request,
                                                                           std::shared_ptr<State> state) {
  std::function<bool(const platform::HttpResponseHead&)> head = [state](const platform::HttpResponseHead& h) {
    return state->head(h);
  };
  std::function<bool(std::span<const uint8_t>)> chunk = [state](std::span<const uint8_t> bytes) {
    return state->chunk(bytes);
  };
  auto transfer = platform::stream(client, std::move(request), std::move(head), std::move(chunk));
  co_return co_await std::move(transfer);
}

}  // namespace tamsel::engine::MLXPackStore
