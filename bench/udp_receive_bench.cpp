// platform/net: datagrams a wildcard UdpSocket takes in per second on loopback, each with its local
// address and ECN bits (the QUIC endpoint's receive path), 1,200-byte datagrams sent in bursts of 64
// from a plain socket. Loopback on a shared machine: the figure is noisy.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/udp_socket.h"

namespace {

using namespace tamsel::platform::net;

void BM_UdpReceive(benchmark::State& state) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto socket = UdpSocket::bind(io, SocketAddress::anyV4(0));
  if (!socket) {
    state.SkipWithError(socket.error().description().c_str());
    work.reset();
    runner.join();
    return;
  }
  std::mutex mutex;
  std::condition_variable arrived;
  std::int64_t received = 0;
  std::size_t bytes = 0;
  (*socket)->startReceiving(
      [&](const Datagram& datagram) {
        std::lock_guard lock(mutex);
        ++received;
        bytes += datagram.bytes.size() + datagram.local.port();  // touches what the handler is given
        arrived.notify_one();
      },
      nullptr);
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  const auto target = SocketAddress::loopbackV4((*socket)->localAddress().port());
  const std::vector<char> payload(1200, 'q');
  constexpr int burst = 64;
  std::int64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < burst; ++i) {
      sendto(sender, payload.data(), payload.size(), 0, target.address(), target.length());
    }
    sent += burst;
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(1), [&] { return received >= sent; });
  }
  state.SetItemsProcessed(received);
  state.counters["lost"] = static_cast<double>(sent - received);
  ::close(sender);
  (*socket)->close();
  work.reset();
  io.stop();
  runner.join();
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_UdpReceive)->UseRealTime();

}  // namespace
