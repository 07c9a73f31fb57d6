// Request and answer between two processes over the input-method link: the application's end here
// sends setPhase, an input method in its own process (tamsel_link_peer echo) answers phaseReply.
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "platform/os/unix_socket.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "protocol/links/input_link_server_connection.h"

namespace {

using namespace tamsel;
using protocol::InputLinkServerConnection;

struct Link {
  std::mutex lock;
  std::condition_variable changed;
  std::shared_ptr<InputLinkServerConnection> connection;
  bool welcomed = false;
  std::uint64_t answered = 0;
};

void RoundTrip(benchmark::State& state) {
  const platform::testing::TempFolder folder("bench");
  const std::string path = (folder.path() / "tamsel.sock").string();
  Link link;
  auto listener = platform::tamselSocketListener(path, 4, [&link](int fd) {
    auto connection = InputLinkServerConnection::make(
        fd, "Tamsel", "bench", [](const std::string&) {}, nullptr,
        [&link](InputLinkServerConnection&, const InputLinkServerConnection::Admission& admission) {
          std::lock_guard guard(link.lock);
          link.welcomed = std::holds_alternative<InputLinkServerConnection::Welcomed>(admission);
          link.changed.notify_all();
        },
        [&link](InputLinkServerConnection&, const protocol::InputToTamsel& message) {
          if (const auto* reply = message.value.as<protocol::InputToTamsel::PhaseReply>()) {
            std::lock_guard guard(link.lock);
            link.answered = reply->reqId;
            link.changed.notify_all();
          }
        },
        [](InputLinkServerConnection&) {}, platform::Clock::monotonic());
    std::lock_guard guard(link.lock);
    link.connection = connection;
  });
  if (!listener) {
    state.SkipWithError(listener.error().description().c_str());
    return;
  }
  auto peer = tamsel::platform::testing::startProgram({tamsel::platform::testing::buildPath(TAMSEL_LINK_PEER), "echo", path});
  {
    std::unique_lock guard(link.lock);
    link.changed.wait(guard, [&link] { return link.welcomed; });
  }
  const auto route = platform::Uuid::random();
  std::uint64_t request = 0;
  for (auto _ : state) {
    ++request;
    link.connection->send({protocol::TamselToInput::SetPhase{request, route, false, "dictating"}});
    std::unique_lock guard(link.lock);
    link.changed.wait(guard, [&] { return link.answered == request; });
  }
  state.SetItemsProcessed(state.iterations());
  link.connection->close();
  (*listener)->close();
  platform::testing::stopProgram(peer);
}
BENCHMARK(RoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
