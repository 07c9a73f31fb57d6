// link/native: a node's bind time, the time to connect to another node on loopback (handshake with
// both keys checked), and one stream's throughput for 16 MiB. Loopback on a shared machine: the
// figures are noisy.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <future>
#include <vector>

#include <openssl/rand.h>

#include "link/native/node.h"
#include "link/native/runtime.h"

namespace {

using namespace tamsel::link::native;

std::array<std::uint8_t, 32> randomSecret() {
  std::array<std::uint8_t, 32> secret{};
  RAND_bytes(secret.data(), secret.size());
  return secret;
}

struct Pair {
  Pair() : server(*Node::bind(randomSecret(), {.port = 0, .accept = true})), client(*Node::bind(randomSecret(), {.port = 0})) {
    server->policy().replaceAllowlist(client->id().bytes());
  }
  NodeTicket ticket() const {
    return {server->id(), {}, {tamsel::platform::net::SocketAddress::loopbackV4(server->boundAddresses().front().port())}};
  }
  std::unique_ptr<Node> server, client;
};

void BM_LinkBind(benchmark::State& state) {
  const auto secret = randomSecret();
  for (auto _ : state) {
    auto node = Node::bind(secret, {.port = 0, .accept = true});
    if (!node) state.SkipWithError(node.error().c_str());
    (*node)->close();
  }
}
BENCHMARK(BM_LinkBind)->Unit(benchmark::kMillisecond);

void BM_LinkConnect(benchmark::State& state) {
  Pair pair;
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
BENCHMARK(BM_LinkConnect)->Unit(benchmark::kMillisecond);

void BM_LinkStream16MiB(benchmark::State& state) {
  Pair pair;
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
BENCHMARK(BM_LinkStream16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::printf("link runtime: %d worker threads named tamsel-link\n", LinkRuntime::workerThreads);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
