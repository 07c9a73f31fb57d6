#include "link/quic/path_upgrade.h"

#include <boost/asio/steady_timer.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "link/quic/log_forwarding.h"
#include "platform/net/lan_addresses.h"

namespace tamsel::link::quic {

namespace net = platform::net;

namespace {

enum class Probe : std::uint8_t { ping = 1, pong = 2 };
constexpr std::array<std::uint8_t, 3> probeHead = {0x00, 'T', 'L'};
constexpr std::size_t probeBytes = probeHead.size() + 1 + 8;  // head, kind, nonce
constexpr int pingRounds = 16;
constexpr auto pingEvery = std::chrono::milliseconds(250);
constexpr std::size_t pingsKept = 1024;  // outstanding nonces; older ones are forgotten

constexpr int offerWaits = 20;  // for the connection an offer comes with
constexpr auto offerWaitEvery = std::chrono::milliseconds(100);

constexpr std::string_view offerWord = "offer ", answerWord = "answer ";

std::array<std::uint8_t, probeBytes> probe(Probe kind, std::uint64_t nonce) {
  std::array<std::uint8_t, probeBytes> bytes{};
  std::memcpy(bytes.data(), probeHead.data(), probeHead.size());
  bytes[probeHead.size()] = static_cast<std::uint8_t>(kind);
  std::memcpy(bytes.data() + probeHead.size() + 1, &nonce, sizeof nonce);
  return bytes;
}

net::UdpSocket* socketFor(const EndpointCore& core, const net::SocketAddress& address) {
  return address.isV6() ? core.v6.get() : core.v4.get();
}

// Each round pings every offered address with a fresh nonce; the rounds end with the endpoint.
void pingRound(const std::weak_ptr<EndpointCore>& weak, const EndpointID& peer,
               const std::shared_ptr<std::vector<net::SocketAddress>>& addresses, int round) {
  const auto core = weak.lock();
  if (!core) return;
  {
    std::lock_guard lock(core->lock);
    if (core->closed) return;
    if (core->pings.size() > pingsKept) core->pings.clear();
    for (const auto& address : *addresses) {
      net::UdpSocket* socket = socketFor(*core, address);
      if (socket == nullptr) continue;
      std::uint64_t nonce = 0;
      RAND_bytes(reinterpret_cast<std::uint8_t*>(&nonce), sizeof nonce);
      core->pings.insert_or_assign(nonce, peer);
      const auto bytes = probe(Probe::ping, nonce);
      (void)socket->send(bytes, address, nullptr, 0);
    }
  }
  if (round + 1 >= pingRounds) return;
  auto timer = std::make_shared<boost::asio::steady_timer>(core->io, pingEvery);
  timer->async_wait([timer, weak, peer, addresses, round](const boost::system::error_code& error) {
    if (!error) pingRound(weak, peer, addresses, round + 1);
  });
}

}  // namespace

bool isProbe(std::span<const std::uint8_t> bytes) {
  return bytes.size() == probeBytes && std::equal(probeHead.begin(), probeHead.end(), bytes.begin());
}

void onProbeLocked(EndpointCore& core, const net::Datagram& datagram) {
  const auto kind = static_cast<Probe>(datagram.bytes[probeHead.size()]);
  std::uint64_t nonce = 0;
  std::memcpy(&nonce, datagram.bytes.data() + probeHead.size() + 1, sizeof nonce);
  if (kind == Probe::ping) {
    // Same size as the ping: an answer amplifies nothing.
    core.send(probe(Probe::pong, nonce), datagram.local, datagram.remote, 0);
    return;
  }
  if (kind != Probe::pong) return;
  const auto found = core.pings.find(nonce);
  if (found == core.pings.end()) return;
  const EndpointID peer = found->second;
  core.pings.erase(found);
  auto connections = core.byConnectionId;  // migrating may issue connection ids
  for (const auto& [id, connection] : connections) {
    if (connection->dialled() && connection->peerLocked() == peer) connection->migrateLocked(datagram.local, datagram.remote);
  }
}

std::vector<net::SocketAddress> interfaceAddressesLocked(const EndpointCore& core) {
  std::vector<net::SocketAddress> addresses;
  for (const net::UdpSocket* socket : {core.v4.get(), core.v6.get()}) {
    if (socket == nullptr) continue;
    const auto bound = socket->localAddress();
    for (const auto& address : net::lanAddresses(bound.port())) {
      if (address.isV6() == bound.isV6()) addresses.push_back(address);
    }
  }
  return addresses;
}

bool talksToLocked(const EndpointCore& core, const EndpointID& peer) {
  return std::ranges::any_of(core.byConnectionId, [&](const auto& entry) {
    return entry.second->establishedLocked() && entry.second->peerLocked() == peer;
  });
}

void offerDirectPath(const std::shared_ptr<EndpointCore>& core, const EndpointID& peer, bool answer) {
  std::string text(answer ? answerWord : offerWord);
  {
    std::lock_guard lock(core->lock);
    if (!core->relay || core->closed || (!core->v4 && !core->v6)) return;
    auto addresses = interfaceAddressesLocked(*core);
    // Behind an address translator that keeps ports, the relay's view of this node with its UDP
    // port is where the peer can reach it.
    const auto observed = core->relay->observedAddress();
    const auto seen = observed ? net::SocketAddress::parse(*observed) : std::nullopt;
    if (seen && socketFor(*core, *seen) != nullptr) {
      const auto outside = seen->withPort(socketFor(*core, *seen)->localAddress().port());
      if (std::ranges::find(addresses, outside) == addresses.end()) addresses.push_back(outside);
    }
    for (std::size_t index = 0; index < addresses.size(); ++index) text += (index == 0 ? "" : ",") + addresses[index].text();
  }
  core->relay->offer(peer, text);
}

void onDirectOffer(const std::shared_ptr<EndpointCore>& core, const EndpointID& peer, std::string_view offer, int attempt) {
  const bool answer = offer.starts_with(answerWord);
  if (!answer && !offer.starts_with(offerWord)) return;
  {
    // Only a peer this node holds a connection with is probed: no other node on the relay can make
    // it send datagrams to addresses of its choosing. An offer may overtake the handshake's last
    // flight (that one is paced, the offer is not), so it waits a little for the connection.
    std::lock_guard lock(core->lock);
    if (core->closed) return;
    if (!talksToLocked(*core, peer)) {
      if (attempt >= offerWaits) return;
      auto timer = std::make_shared<boost::asio::steady_timer>(core->io, offerWaitEvery);
      timer->async_wait([timer, weak = std::weak_ptr(core), peer, text = std::string(offer), attempt](const boost::system::error_code& error) {
        if (const auto owner = weak.lock(); owner && !error) onDirectOffer(owner, peer, text, attempt + 1);
      });
      return;
    }
  }
  offer.remove_prefix(answer ? answerWord.size() : offerWord.size());
  auto addresses = std::make_shared<std::vector<net::SocketAddress>>();
  while (!offer.empty() && addresses->size() < 16) {
    const auto comma = offer.find(',');
    if (auto address = net::SocketAddress::parse(offer.substr(0, comma))) addresses->push_back(*address);
    offer = comma == std::string_view::npos ? std::string_view() : offer.substr(comma + 1);
  }
  emitLog(LogLevel::debug, logTarget, "direct addresses offered", {{"remote", peer.shortText()}, {"count", addresses->size()}});
  if (!answer) offerDirectPath(core, peer, true);
  if (!addresses->empty()) pingRound(core, peer, addresses, 0);
}

}  // namespace tamsel::link::quic
