#pragma once
// The HTTP client of the URL loading system's role: https transfers with checked certificates (plain
// http only where a request allows it), redirects followed only to https (at most 5 hops,
// credentials kept to the first host) or handed to the caller, no cache,
// idle and total time-outs on a platform::Clock, and several transfers at once on one worker
// thread (libcurl's multi interface).
//
// A transfer is started with handlers that the worker thread calls, never under the client's lock:
// the head of the final answer first, then its body in chunks as they arrive, then the completion,
// exactly once. Handlers may cancel transfers and start new ones; they must not destroy the client.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/os/clock.h"
#include "platform/http/http_error.h"
#include "platform/http/http_request.h"
#include "platform/http/http_response.h"

namespace tamsel::platform {

struct HttpTransferHandlers {
  // The status and headers of the answer, after redirects, before any byte of its body (or before
  // completion when it has none). False refuses the answer: the transfer stops with `cancelled`.
  std::function<bool(const HttpResponseHead&)> head;
  // Body bytes as they arrive. False stops the transfer (a size limit, a write error): it completes
  // with `cancelled`.
  std::function<bool(std::span<const std::uint8_t>)> chunk;
  // Last, once: nothing when the whole answer arrived, else the first failure.
  std::function<void(std::expected<void, HttpError>)> complete;
  // Just before `complete`, when given: how the transfer went over the network.
  std::function<void(const HttpTransferMetrics&)> metrics{};
};

// What a transfer refuses before anything is sent: an address that is not https, a method or
// header name that is not an HTTP token, a header value with a line break or zero byte, a GET body.
std::optional<HttpError> checkRequest(const HttpRequest& request);

namespace http_detail {
struct TransferControl;
}

// The caller's handle on one transfer; copies share it.
class HttpTransfer {
 public:
  HttpTransfer() = default;
  // Stops the transfer, from any thread, at any time: at most the chunk being handed over as this
  // runs still arrives, and the completion reports `cancelled` unless it has already run.
  // A transfer cancelled before the worker took it up sends nothing. Later calls do nothing.
  void cancel() const;

 private:
  friend class HttpClient;
  explicit HttpTransfer(std::shared_ptr<http_detail::TransferControl> control) : control_(std::move(control)) {}
  std::shared_ptr<http_detail::TransferControl> control_;
};

class HttpClient {
 public:
  // `clock` times the idle and total time-outs (tests pass a ManualClock); it must outlive the client.
  explicit HttpClient(Clock& clock);
  // Cancels every transfer still running (each completes with `cancelled`) and stops the worker.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A streamed transfer; returns at once.
  HttpTransfer start(HttpRequest request, HttpTransferHandlers handlers);
  // The whole answer in memory, whatever its status; bound it with the request's maxBodyBytes.
  HttpTransfer send(HttpRequest request, std::function<void(std::expected<HttpResponse, HttpError>)> completion);

  struct Worker;

 private:
  std::shared_ptr<Worker> worker_;
};

}  // namespace tamsel::platform
