#include "player/cast/cast_http_server.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/async/executor.h"
#include "platform/async/task.h"
#include "platform/net/socket_address.h"
#include "platform/net/tcp_connection.h"
#include "platform/os/crypto.h"
#include "platform/os/thread_pool.h"
#include "player/cast/cast_http_request.h"

namespace tamsel::player {

namespace {

constexpr std::size_t maxConnections = 24;
constexpr int maxActiveResources = 4;
constexpr std::size_t maxHead = 16384;
constexpr std::size_t maxResource = 67108864;
constexpr std::string_view failureBody = "Media request failed.\n";

std::optional<std::string> capability() {
  std::uint8_t bytes[32];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
  return platform::hexText(bytes);
}

}  // namespace

struct LocalCastHTTPClient;

// Everything of the server and its clients is guarded by `mutex` (the server's one serial queue).
struct LocalAirPlayHTTPServer::Core : std::enable_shared_from_this<Core> {
  Core(Handler handler, std::string capability, platform::Clock& clock, platform::Clock::Duration timeout)
      : handler(std::move(handler)), capability(std::move(capability)), clock(clock), timeout(timeout) {}

  void accept(std::shared_ptr<platform::net::TcpConnection> connection);
  void stop();

  std::mutex mutex;
  std::condition_variable handlersEnded;
  Handler handler;
  const std::string capability;
  platform::Clock& clock;
  const platform::Clock::Duration timeout;
  std::unique_ptr<platform::net::TcpListener> listener;
  std::map<std::uint64_t, std::shared_ptr<LocalCastHTTPClient>> connections;
  std::uint64_t nextKey = 0;
  int activeResources = 0;
  int runningHandlers = 0;
  bool stopped = false;
};

using Core = LocalAirPlayHTTPServer::Core;

// One accepted connection; every member is guarded by the core's mutex.
struct LocalCastHTTPClient : std::enable_shared_from_this<LocalCastHTTPClient> {
  LocalCastHTTPClient(std::weak_ptr<Core> core, std::uint64_t key, std::shared_ptr<platform::net::TcpConnection> connection)
      : core(std::move(core)), key(key), connection(std::move(connection)) {}

  void startReading();
  void armDeadline(Core& owner);  // closes the connection at the server's timeout
  void received(Core& owner, const std::expected<std::span<const std::uint8_t>, platform::net::NetError>& chunk);
  void request(Core& owner, std::string_view head);
  void respond(const LocalAirPlayHTTPServer::Resource& resource, bool head, const std::optional<std::string>& range);
  void fail(int status, bool head, std::string_view extra = {});
  void send(int status, std::string_view contentType, std::uint64_t length, std::string_view extra,
            std::vector<std::uint8_t> body);
  void close(Core& owner);
  void release(Core& owner);

  std::weak_ptr<Core> core;
  const std::uint64_t key;
  std::shared_ptr<platform::net::TcpConnection> connection;
  std::string buffer;
  bool headDone = false;
  bool hasResource = false;
  bool handling = false;
  bool closed = false;
  std::optional<platform::async::Task<>> task;
};

void Core::accept(std::shared_ptr<platform::net::TcpConnection> connection) {
  std::lock_guard lock(mutex);
  if (stopped || connections.size() >= maxConnections) {
    connection->close();
    return;
  }
  auto client = std::make_shared<LocalCastHTTPClient>(weak_from_this(), nextKey++, std::move(connection));
  connections.emplace(client->key, client);
  client->startReading();
  // Armed under the lock, so that a stop that returns has no arming left that reads the clock.
  client->armDeadline(*this);
}

void Core::stop() {
  std::map<std::uint64_t, std::shared_ptr<LocalCastHTTPClient>> clients;
  std::lock_guard lock(mutex);
  if (stopped) return;
  stopped = true;
  if (listener) listener->close();
  clients = std::exchange(connections, {});
  for (auto& [key, client] : clients) client->close(*this);
}

void LocalCastHTTPClient::armDeadline(Core& owner) {
  std::weak_ptr<LocalCastHTTPClient> weak = weak_from_this();
  const std::weak_ptr<Core> weakCore = core;
  // The wake hands the close on: a clock may run a wake already due inside wakeAt, where the
  // accepting thread holds the lock the close takes.
  owner.clock.wakeAt(owner.clock.now() + owner.timeout, [weak, weakCore] {
    platform::async::Executor::pool().post([weak, weakCore] {
      const auto core = weakCore.lock();
      const auto client = weak.lock();
      if (!core || !client) return;
      std::lock_guard lock(core->mutex);
      client->close(*core);
    });
  });
}

void LocalCastHTTPClient::startReading() {
  std::weak_ptr<LocalCastHTTPClient> weak = weak_from_this();
  const std::weak_ptr<Core> weakCore = core;
  connection->startReading([weak, weakCore](std::expected<std::span<const std::uint8_t>, platform::net::NetError> chunk) {
    const auto core = weakCore.lock();
    const auto client = weak.lock();
    if (!core || !client) return;
    std::lock_guard lock(core->mutex);
    client->received(*core, chunk);
  });
}

void LocalCastHTTPClient::received(Core& owner, const std::expected<std::span<const std::uint8_t>, platform::net::NetError>& chunk) {
  if (closed) return;
  if (headDone) {
    if (!chunk) close(owner);  // the peer went away while its answer was made
    return;
  }
  if (!chunk || chunk->empty()) {
    close(owner);  // no full head: closed without an answer
    return;
  }
  buffer.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
  if (buffer.size() > maxHead) {
    headDone = true;
    fail(431, false);
    return;
  }
  const auto end = buffer.find("\r\n\r\n");
  if (end == std::string::npos) return;
  headDone = true;
  if (end + 4 != buffer.size()) {
    fail(400, false);
    return;
  }
  const std::string head = std::exchange(buffer, {}).substr(0, end);
  request(owner, head);
}

void LocalCastHTTPClient::request(Core& owner, std::string_view head) {
  auto parsed = parseAirPlayRequest(head, owner.capability);
  if (const auto* refusal = std::get_if<HttpRefusal>(&parsed)) {
    fail(refusal->status, refusal->head, refusal->extra);
    return;
  }
  auto accepted = std::get<HttpAccepted>(std::move(parsed));
  if (owner.stopped || owner.activeResources >= maxActiveResources) {
    fail(503, accepted.head);
    return;
  }
  ++owner.activeResources;
  hasResource = true;
  handling = true;
  ++owner.runningHandlers;
  auto self = shared_from_this();
  auto shared = owner.shared_from_this();
  task = platform::async::detached([self, shared, accepted]() -> platform::async::Async<void> {
    if (!platform::async::isCancelled()) {
      auto handling = shared->handler(accepted.name);
      auto result = co_await std::move(handling);
      std::lock_guard lock(shared->mutex);
      if (!platform::async::isCancelled() && !self->closed) {
        if (result) {
          self->respond(*result, accepted.head, accepted.range);
        } else {
          self->fail(500, accepted.head);
        }
      }
    }
    std::lock_guard lock(shared->mutex);
    self->handling = false;
    self->task.reset();
    if (self->closed) self->release(*shared);
    if (--shared->runningHandlers == 0) shared->handlersEnded.notify_all();
  });
}

void LocalCastHTTPClient::respond(const LocalAirPlayHTTPServer::Resource& resource, bool head,
                     const std::optional<std::string>& range) {
  if (closed) return;
  if (resource.data.size() > maxResource) return fail(413, head);
  if (!servedContentType(resource.contentType)) return fail(500, head);
  const auto total = static_cast<std::int64_t>(resource.data.size());
  if (!range) {
    send(200, resource.contentType, resource.data.size(), "Accept-Ranges: bytes\r\n",
         head ? std::vector<std::uint8_t>() : resource.data);
    return;
  }
  const auto bytes = byteRange(*range, total);
  if (!bytes) return fail(416, head, "Content-Range: bytes */" + std::to_string(total) + "\r\n");
  const auto length = static_cast<std::uint64_t>(bytes->last - bytes->first + 1);
  std::vector<std::uint8_t> body;
  if (!head) body.assign(resource.data.begin() + bytes->first, resource.data.begin() + bytes->last + 1);
  send(206, resource.contentType, length,
       "Accept-Ranges: bytes\r\nContent-Range: bytes " + std::to_string(bytes->first) + "-" +
           std::to_string(bytes->last) + "/" + std::to_string(total) + "\r\n",
       std::move(body));
}

void LocalCastHTTPClient::fail(int status, bool head, std::string_view extra) {
  if (closed) return;
  send(status, "text/plain", failureBody.size(), extra, head ? std::vector<std::uint8_t>() : bytesOf(failureBody));
}

void LocalCastHTTPClient::send(int status, std::string_view contentType, std::uint64_t length, std::string_view extra,
                  std::vector<std::uint8_t> body) {
  // Two writes, head then body; the connection closes when the last has gone (or failed).
  std::weak_ptr<LocalCastHTTPClient> weak = weak_from_this();
  auto closeAfter = [weak, weakCore = core](std::expected<void, platform::net::NetError>) {
    const auto core = weakCore.lock();
    const auto client = weak.lock();
    if (!core || !client) return;
    std::lock_guard lock(core->mutex);
    client->close(*core);
  };
  const bool hasBody = !body.empty();
  connection->write(bytesOf(responseHead(status, contentType, length, extra)),
                    hasBody ? platform::net::TcpConnection::WriteHandler() : closeAfter);
  if (hasBody) connection->write(std::move(body), closeAfter);
}

void LocalCastHTTPClient::release(Core& owner) {
  if (!hasResource) return;
  hasResource = false;
  --owner.activeResources;
}

void LocalCastHTTPClient::close(Core& owner) {
  if (closed) return;
  closed = true;
  if (task) task->cancel();
  buffer.clear();
  connection->close();
  if (!handling) release(owner);
  owner.connections.erase(key);
}

std::expected<std::unique_ptr<LocalAirPlayHTTPServer>, LocalAirPlayHTTPServer::Failure> LocalAirPlayHTTPServer::start(
    double requestTimeout, Handler handler, platform::Clock& clock) {
  const auto address = lanIPv4();
  if (!address) return std::unexpected(Failure::unavailable);
  const double seconds = std::isfinite(requestTimeout) ? std::clamp(requestTimeout, 0.01, 120.0) : 15.0;
  return start(*address, false, seconds, std::move(handler), clock);
}

std::expected<std::unique_ptr<LocalAirPlayHTTPServer>, LocalAirPlayHTTPServer::Failure> LocalAirPlayHTTPServer::start(
    const std::string& address, bool loopback, double requestTimeout, Handler handler, platform::Clock& clock) {
  auto secret = capability();
  if (!secret) return std::unexpected(Failure::unavailable);
  const auto timeout = std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(std::isfinite(requestTimeout) ? std::max(requestTimeout, 0.0) : 15.0));
  auto core = std::make_shared<Core>(std::move(handler), *secret, clock, timeout);
  const auto bind = loopback ? platform::net::SocketAddress::loopbackV4(0) : platform::net::SocketAddress::anyV4(0);
  std::weak_ptr<Core> weak = core;
  auto listener = platform::net::TcpListener::listen(platform::async::sharedPool(), bind,
                                                     [weak](std::shared_ptr<platform::net::TcpConnection> connection) {
                                                       if (const auto owner = weak.lock()) {
                                                         owner->accept(std::move(connection));
                                                       } else {
                                                         connection->close();
                                                       }
                                                     });
  if (!listener) return std::unexpected(Failure::unavailable);
  const std::uint16_t port = (*listener)->localAddress().port();
  {
    std::lock_guard lock(core->mutex);
    core->listener = std::move(*listener);
  }
  std::string url = "http://" + address + ":" + std::to_string(port) + "/" + *secret + "/index.m3u8";
  return std::unique_ptr<LocalAirPlayHTTPServer>(new LocalAirPlayHTTPServer(std::move(core), std::move(url), port));
}

LocalAirPlayHTTPServer::LocalAirPlayHTTPServer(std::shared_ptr<Core> core, std::string url, std::uint16_t port)
    : core_(std::move(core)), url_(std::move(url)), port_(port) {}

LocalAirPlayHTTPServer::~LocalAirPlayHTTPServer() {
  stop();
  std::unique_lock lock(core_->mutex);
  core_->handlersEnded.wait(lock, [&] { return core_->runningHandlers == 0; });
}

void LocalAirPlayHTTPServer::stop() { core_->stop(); }

std::optional<std::string> chooseLanIPv4(std::span<const InterfaceAddress> interfaces) {
  std::vector<std::pair<std::string, std::string>> kept;
  std::vector<std::string> ethernet;
  for (const auto& entry : interfaces) {
    if (!entry.up || !entry.running || entry.loopback || entry.pointToPoint) continue;
    if (entry.ethernetLink) ethernet.push_back(entry.name);
    if (!entry.ipv4) continue;
    const std::string& text = *entry.ipv4;
    if (text.starts_with("127.") || text.starts_with("169.254.") || text == "0.0.0.0") continue;
    kept.emplace_back(entry.name, text);
  }
  std::ranges::stable_sort(kept, {}, &std::pair<std::string, std::string>::first);
  for (const auto& [name, text] : kept) {
    if (std::ranges::find(ethernet, name) != ethernet.end()) return text;
  }
  return std::nullopt;
}

std::optional<std::string> lanIPv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0 || list == nullptr) return std::nullopt;
  std::vector<InterfaceAddress> interfaces;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
    InterfaceAddress address{.name = entry->ifa_name,
                             .up = (entry->ifa_flags & IFF_UP) != 0,
                             .running = (entry->ifa_flags & IFF_RUNNING) != 0,
                             .loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0,
                             .pointToPoint = (entry->ifa_flags & IFF_POINTOPOINT) != 0,
                             .ipv4 = std::nullopt,
                             .ethernetLink = false};
    if (entry->ifa_addr->sa_family == AF_INET) {
      char host[1025] = {};
      if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
      address.ipv4 = std::string(host);
    } else if (entry->ifa_addr->sa_family == AF_PACKET) {
      address.ethernetLink = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr)->sll_hatype == ARPHRD_ETHER;
    } else {
      continue;
    }
    interfaces.push_back(std::move(address));
  }
  freeifaddrs(list);
  return chooseLanIPv4(interfaces);
}

}  // namespace tamsel::player
