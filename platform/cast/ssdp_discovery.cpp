#include "platform/cast/ssdp_discovery.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/async/sleep.h"
#include "platform/cast/ssdp_reply.h"
#include "platform/cast/upnp_transport.h"
#include "platform/net/udp_socket.h"
#include "platform/os/thread_pool.h"

namespace tamsel::platform::cast {

namespace {

struct Answer {
  UpnpURL location;
  std::string localAddress;
};

// Answers as the socket's thread hands them over; the search reads them after the window.
struct Answers {
  std::mutex mutex;
  std::vector<Answer> kept;
  std::size_t limit = 0;

  void add(const net::Datagram& datagram) {
    const std::string_view text(reinterpret_cast<const char*>(datagram.bytes.data()), datagram.bytes.size());
    const auto reply = parseSsdpReply(text, datagram.remote.host());
    if (!reply) return;  // not a renderer's answer, or one that names another host
    std::lock_guard lock(mutex);
    if (kept.size() >= limit) return;
    if (std::ranges::any_of(kept, [&](const Answer& each) { return each.location == reply->location; })) return;
    kept.push_back(Answer{reply->location, datagram.local.host()});
  }
};

}  // namespace

async::Async<std::vector<FoundRenderer>> searchRenderers(HttpClient& http, Clock& clock, SsdpSearch search,
                                                         std::string* failure) {
  std::vector<FoundRenderer> found;
  auto socket = net::UdpSocket::bind(async::sharedPool(), net::SocketAddress::anyV4(0));
  if (!socket) {
    if (failure) *failure = "renderer search: " + socket.error().description();
    co_return found;
  }
  const auto answers = std::make_shared<Answers>();
  answers->limit = search.maxAnswers;
  (*socket)->startReceiving([answers](const net::Datagram& datagram) { answers->add(datagram); },
                            [](const net::NetError&) {});
  const std::string request = mSearchRequest(mediaRendererType, search.maxWaitSeconds);
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto sent = (*socket)->send(bytes, search.target); !sent && failure) {
      *failure = "renderer search: " + sent.error().description();
    }
    if (attempt == 0 && !co_await async::sleep(std::chrono::milliseconds(100), clock)) co_return found;
  }
  const bool waited = static_cast<bool>(co_await async::sleep(search.window, clock));
  (*socket)->close();
  if (!waited) co_return found;

  std::vector<Answer> kept;
  {
    std::lock_guard lock(answers->mutex);
    kept = answers->kept;
  }
  for (const Answer& answer : kept) {
    auto fetching = fetchRendererDescription(http, answer.location);  // built first: g++ 12
    auto description = co_await std::move(fetching);
    if (!description) continue;  // a device that does not describe itself as a renderer
    if (std::ranges::any_of(found, [&](const FoundRenderer& each) { return each.description.udn == description->udn; })) {
      continue;
    }
    found.push_back(FoundRenderer{std::move(*description), answer.localAddress});
  }
  co_return found;
}

}  // namespace tamsel::platform::cast
