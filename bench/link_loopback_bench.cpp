// link/quic: a node's bind time, the time to connect to another node on loopback (handshake with
// both keys checked), and one stream's throughput for 16 MiB, directly and through a relay server
// (link/relay, in this process); and the time from a dial on the relay until a direct path replaces
// it. Loopback on a shared machine: the figures are noisy.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <future>
#include <vector>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <openssl/rand.h>

#include "link/quic/node.h"
#include "link/quic/runtime.h"
#include "link/relay/relay_server.h"

namespace {

using namespace tamsel::link::quic;

std::array<std::uint8_t, 32> randomSecret() {
  std::array<std::uint8_t, 32> secret{};
  RAND_bytes(secret.data(), secret.size());
  return secret;
}

// The relay the relayed pairs are bound with, on a thread of its own for the whole run.
struct Relay {
  Relay() : server(*tamsel::link::relay::RelayServer::start(io, {})), thread([this] { io.run(); }) {}
  ~Relay() {
    server->stop();
    work.reset();
    io.stop();
    thread.join();
  }
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  std::unique_ptr<tamsel::link::relay::RelayServer> server;
  std::thread thread;
};
Relay* relay = nullptr;

enum class Path { direct, relayOnly, relayThenDirect };

struct Pair {
  explicit Pair(Path path = Path::direct) : path(path) {
    BindConfig serving{.port = 0, .accept = true}, dialling{.port = 0};
    if (path != Path::direct) {
      for (BindConfig* config : {&serving, &dialling}) {
        config->relay = relay->server->url();
        config->relayOnly = path == Path::relayOnly;
      }
    }
    server = *Node::bind(tamsel::platform::Clock::monotonic(), randomSecret(), serving);
    client = *Node::bind(tamsel::platform::Clock::monotonic(), randomSecret(), dialling);
    server->policy().replaceAllowlist(client->id().bytes());
    if (path != Path::direct) server->ticket(std::chrono::seconds(10));
  }
  NodeTicket ticket() const {
    if (path != Path::direct) return {server->id(), {relay->server->url()}, {}};
    return {server->id(), {}, {tamsel::platform::net::SocketAddress::loopbackV4(server->boundAddresses().front().port())}};
  }
  Path path;
  std::unique_ptr<Node> server, client;
};

void BM_LinkBind(benchmark::State& state) {
  const auto secret = randomSecret();
  for (auto _ : state) {
    auto node = Node::bind(tamsel::platform::Clock::monotonic(), secret, {.port = 0, .accept = true});
    if (!node) state.SkipWithError(node.error().c_str());
    (*node)->close();
  }
}
BENCHMARK(BM_LinkBind)->Unit(benchmark::kMillisecond);

void BM_LinkConnect(benchmark::State& state) {
  Pair pair(static_cast<Path>(state.range(0)));
  for (auto _ : state) {
    auto connection = pair.client->connect(pair.ticket(), std::nullopt);
    if (!connection) {
      state.SkipWithError(connection.error().text.c_str());
      break;
    }
    state.PauseTiming();
    (*connection)->close(0, "closed");
    state.ResumeTiming();
  }
}
// Argument: 0 direct, 1 through the relay.
BENCHMARK(BM_LinkConnect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LinkStream16MiB(benchmark::State& state) {
  Pair pair(static_cast<Path>(state.range(0)));
  auto connection = pair.client->connect(pair.ticket(), std::nullopt);
  if (!connection) {
    state.SkipWithError(connection.error().text.c_str());
    return;
  }
  const std::vector<std::uint8_t> bytes(16 << 20, 0x5a);
  std::vector<std::uint8_t> buffer(256 << 10);
  for (auto _ : state) {
    Link sending(*connection, *(*connection)->openStream(std::nullopt), true);
    auto writing = std::async(std::launch::async, [&] { return sending.writeAll(bytes).has_value() && sending.finish(); });
    auto accepted = pair.server->accept();
    std::size_t received = 0;
    for (;;) {
      const auto read = accepted->read(buffer);
      if (!read || *read == 0) break;
      received += *read;
    }
    if (!writing.get() || received != bytes.size()) state.SkipWithError("the stream did not arrive whole");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_LinkStream16MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the dial on the relay until a direct path has replaced it (offers, probes, path validation).
void BM_LinkDirectPathReplacesRelay(benchmark::State& state) {
  Pair pair(Path::relayThenDirect);
  for (auto _ : state) {
    auto connection = pair.client->connect(pair.ticket(), std::nullopt);
    if (!connection) {
      state.SkipWithError(connection.error().text.c_str());
      break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(*connection)->pathText().starts_with("direct") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!(*connection)->pathText().starts_with("direct")) state.SkipWithError("no direct path within 10 s");
    state.PauseTiming();
    (*connection)->close(0, "closed");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LinkDirectPathReplacesRelay)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::printf("link runtime: %d worker threads named tamsel-link\n", LinkRuntime::workerThreads);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Relay running;
  relay = &running;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
