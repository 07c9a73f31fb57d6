#include "player/client/jellyfin_discovery.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "platform/async/continuation.h"
#include "platform/base/printf_text.h"
#include "platform/base/utf8.h"
#include "platform/net/udp_socket.h"
#include "platform/os/clock.h"
#include "platform/os/logger.h"
#include "player/client/jellyfin_url.h"

namespace tamsel::player {

namespace {

const platform::Logger& discoveryLog() {
  static const platform::Logger log{"org.tamsel.player", "discovery"};
  return log;
}

constexpr auto receiveWait = std::chrono::milliseconds(200);
constexpr double sendInterval = 0.3;
constexpr int questionsSent = 3;

const std::string& sortText(const DiscoveredServer& server) { return server.name ? *server.name : server.address; }

}  // namespace

std::optional<std::string> DiscoveredServer::url() const {
  auto host = urlHost(address);
  if (!host || host->empty()) return std::nullopt;
  return address;
}

std::expected<DiscoveredServer, std::string> DiscoveredServer::fromAnswer(std::span<const std::uint8_t> bytes) {
  auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (json.is_discarded()) return std::unexpected("the answer is not JSON");
  if (!json.is_object()) return std::unexpected("the answer is not a JSON object");
  auto text = [&](const char* key) -> std::expected<std::optional<std::string>, std::string> {
    auto found = json.find(key);
    if (found == json.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) return std::unexpected(platform::printfText("\"%s\" is not a text", key));
    return found->get<std::string>();
  };
  auto address = text("Address");
  auto id = text("Id");
  auto name = text("Name");
  for (auto* field : {&address, &id, &name}) {
    if (!*field) return std::unexpected(field->error());
  }
  if (!*address) return std::unexpected("the answer has no \"Address\"");
  if (!*id) return std::unexpected("the answer has no \"Id\"");
  return DiscoveredServer{std::move(**address), std::move(**id), std::move(*name)};
}

std::vector<DiscoveredServer> JellyfinDiscovery::run(double timeout, const Options& options) {
  platform::Clock& clock = options.clock ? *options.clock : platform::Clock::monotonic();
  const auto& log = discoveryLog();
  boost::asio::io_context io;
  auto socket = platform::net::UdpSocket::bind(io, platform::net::SocketAddress::anyV4(0));
  if (!socket) {
    log.error(platform::printfText("socket: errno %d", socket.error().code));
    return {};
  }
  if (auto allowed = (*socket)->allowBroadcast(); !allowed) {
    log.error(platform::printfText("SO_BROADCAST: errno %d", allowed.error().code));
  }
  std::map<std::string, DiscoveredServer> found;
  std::atomic<bool> receiving = true;
  (*socket)->startReceiving(
      [&](const platform::net::Datagram& datagram) {
        if (datagram.bytes.empty()) return;
        auto bytes = datagram.bytes.first(std::min(datagram.bytes.size(), answerLimit));
        auto server = DiscoveredServer::fromAnswer(bytes);
        if (options.datagramRead) options.datagramRead();
        if (!server) {
          std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          log.error(platform::printfText("answer not understood: %s", platform::repairedUTF8(raw).c_str()));
          return;
        }
        if (!found.contains(server->id)) {
          log.info(platform::printfText("found %s at %s", server->name.value_or("?").c_str(), server->address.c_str()));
        }
        std::string id = server->id;
        found.insert_or_assign(std::move(id), std::move(*server));
      },
      [&](const platform::net::NetError&) { receiving = false; });

  const auto deadline = clock.now() + platform::Clock::durationOf(timeout);
  auto nextSend = clock.now();
  int sends = 0;
  while (clock.now() < deadline) {
    if (sends < questionsSent && clock.now() >= nextSend) {
      auto sent = (*socket)->send(std::span(reinterpret_cast<const std::uint8_t*>(question.data()), question.size()),
                                  options.destination);
      if (!sent) log.error(platform::printfText("sendto broadcast: errno %d", sent.error().code));
      ++sends;
      nextSend = clock.now() + platform::Clock::durationOf(sendInterval);
    }
    // Each pass waits at most this long for answers, which bounds how late a due send or the
    // deadline is noticed.
    if (receiving) {
      io.run_for(receiveWait);
    } else {
      std::this_thread::sleep_for(receiveWait);
    }
  }
  (*socket)->close();
  io.restart();
  io.run();  // the socket's last handlers end before the map goes

  std::vector<DiscoveredServer> servers;
  servers.reserve(found.size());
  for (auto& [id, server] : found) servers.push_back(std::move(server));
  std::ranges::stable_sort(servers, [](const DiscoveredServer& a, const DiscoveredServer& b) { return sortText(a) < sortText(b); });
  return servers;
}

platform::async::Async<std::vector<DiscoveredServer>> JellyfinDiscovery::discover(double timeout, Options options) {
  using Continuation = platform::async::CheckedContinuation<std::vector<DiscoveredServer>>;
  co_return co_await platform::async::withCheckedContinuation<std::vector<DiscoveredServer>>([&](Continuation answer) {
    std::thread([timeout, options, answer]() mutable { answer.resume(run(timeout, options)); }).detach();
  });
}

}  // namespace tamsel::player
