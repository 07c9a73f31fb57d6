// HubClient::list against the hub's loopback stand-in serving file lists of 1,000 and 20,000
// entries (the bound, HubClient::Options::maxFiles), and one of 30,000, past it, refused. The time is
// the whole list: the revision, the tree's transfer, its reading and the checks (the duplicate check
// among them, linear in the entries); per entry beside it, so that linear reads as flat.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/async/task.h"
#include "platform/http/hub/hub_client.h"
#include "platform/http/testing/hub_stand_in.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::hub {
namespace {

namespace fs = std::filesystem;
const std::string repo = "tamsel-bench/many-files";

struct Rig {
  testing::TempFolder folder{"hub-list-bench"};
  std::unique_ptr<testing::HubStandIn> stand;
  HttpClient http{Clock::monotonic()};

  Rig() {
    setenv("NO_PROXY", "*", 1);
    setenv("no_proxy", "*", 1);
    fs::create_directories(folder.path() / "repos" / repo);
    std::ofstream(folder.path() / "repos" / repo / "config.json") << "{}";
    fs::create_directories(folder.path() / "server");
    stand = std::make_unique<testing::HubStandIn>(
        testing::HubStandIn::Options{.root = folder.path() / "repos", .folder = folder.path() / "server"});
  }

  std::expected<HubListing, HubError> list(std::size_t entries) {
    stand->script("{\"tree_extra\": " + std::to_string(entries - 1) + "}");
    HubEnvironment environment;
    environment.endpoint = stand->endpoint();
    environment.cache = folder.path() / "cache";
    HubClient client(http, environment, Clock::monotonic(), {.caFile = stand->caFile()});
    return async::spawn(async::Executor::pool(), client.list(repo, "main")).wait();
  }
};

Rig& rig() {
  static Rig made;
  return made;
}

void BM_HubList(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const bool pastTheBound = entries > HubClient::Options{}.maxFiles;
  auto warm = rig().list(entries);  // the stand-in makes each list once
  if (warm.has_value() == pastTheBound) {
    state.SkipWithError(warm ? "a list past the bound was taken" : warm.error().description().c_str());
    return;
  }
  for (auto _ : state) {
    auto listed = rig().list(entries);
    benchmark::DoNotOptimize(listed);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["per_entry"] = benchmark::Counter(static_cast<double>(entries) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HubList)->Arg(1'000)->Arg(20'000)->Arg(30'000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace tamsel::platform::hub
