#pragma once
// The client as async functions: a transfer that the awaiting task waits for and that the task's
// cancellation stops (the transfer ends with `cancelled`; at most the chunk in flight still arrives).
// Handlers run on the client's worker thread, as with HttpClient::start.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "platform/async/async.h"
#include "platform/http/http_client.h"

namespace tamsel::platform {

// The whole answer in memory (HttpClient::send).
async::Async<std::expected<HttpResponse, HttpError>> fetch(HttpClient& client, HttpRequest request);

// A streamed transfer (HttpClient::start) whose head and chunk handlers work as there; the value is
// the completion.
async::Async<std::expected<void, HttpError>> stream(HttpClient& client, HttpRequest request,
                                                     std::function<bool(const HttpResponseHead&)> head,
                                                     std::function<bool(std::span<const std::uint8_t>)> chunk);

}  // namespace tamsel::platform
