// A pack of the 0.6B shapes whose decoder is Vortel int4 coded (random codes), run each way the loader
// can execute it: VortelChecks::bench's load time, decoder census, memory, forwards of 1, 4 and 19 rows
// and encoder spans under "expanded", "packed" and "affine". `--pack=DIR` measures another pack (a real
// one); `--iters=N` (default 10). The pack is written once in a private folder under $TMPDIR (about
// 1 GB; making it takes about 5 GB of memory) and removed at the end. Every line also goes to standard
// error as it is measured.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/compute_setup.h"
#include "tools/engine_check/checks/vortel_bench.h"
#include "engine/packs/loading/testing/tiny_pack.h"
#include "platform/testing/temp_folder.h"

int main(int argc, char** argv) {
  using namespace tamsel;
  std::filesystem::path pack;
  int iters = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--pack=", 7) == 0) pack = argv[i] + 7;
    if (std::strncmp(argv[i], "--iters=", 8) == 0) iters = std::max(1, std::atoi(argv[i] + 8));
  }
  bench::printComputeSetup();
  platform::testing::TempFolder root("vortel-pack-bench");
  if (pack.empty()) {
    pack = root.path() / "vortel-0.6b";
    engine::packs::testing::writeTinyPack(pack, {.vortelDecoder = true, .architecture = "qwen3-asr-0.6b"});
  }
  for (auto execution : {engine::MLXPack::VortelExecution::expanded, engine::MLXPack::VortelExecution::packed,
                         engine::MLXPack::VortelExecution::affine}) {
    const auto report = engine::VortelChecks::bench(pack, execution, {1, 4, 19}, iters);
    std::printf("%s\n", report ? report->c_str() : ("failed: " + report.error()).c_str());
  }
  return 0;
}
