// Pack installation speed: the MB/s of MLXPackStore::sha256(of:) over a large file, and of whole
// installations of a large pack from the loopback HTTPS server (python3's ssl, so the server may be the
// limit): chunk-served in both transfer modes, and as one whole file. The files are random bytes (the
// installer never parses them); everything lives in a private folder under /tmp, removed at the end.
//
//   pack_install_bench [MiB, default 256]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/compute_setup.h"
#include "engine/packs/install/pack_installation.h"
#include "engine/packs/loading/testing/tiny_pack.h"
#include "engine/packs/registry/testing/model_host.h"
#include "platform/testing/temp_folder.h"

namespace {

using namespace tamsel;
using namespace tamsel::engine::MLXPackStore;
using nlohmann::json;
namespace fs = std::filesystem;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void installOnce(testing::TestModelHost& host, const fs::path& root, const char* label, bool background, double mib) {
  fs::remove_all(root);
  ProgressCallback progress = [](double) {};
  const auto start = std::chrono::steady_clock::now();
  auto installed = testing::run(ensurePack(host.network(), "big", Platform::macos, root, Runtime::mlx, background, false,
                                           {}, progress));
  const double took = seconds(start);
  if (!installed) {
    std::printf("%-28s failed: %s\n", label, description(installed.error()).c_str());
    return;
  }
  std::printf("%-28s %8.1f MB/s  (%.0f MiB in %.2f s)\n", label, mib / took, mib, took);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
  const int64_t bytes = mib << 20, chunkBytes = 4 << 20;
  bench::printComputeSetup("; pool " + std::to_string(std::thread::hardware_concurrency()) + " hardware threads");
  platform::testing::TempFolder folder("pack-install-bench");
  testing::TestModelHost host(folder.path());
  const auto src = host.files() / "src";
  fs::create_directories(src);
  {
    std::mt19937_64 random(7);
    std::vector<uint64_t> block((1 << 20) / 8);
    std::ofstream out(src / "model.safetensors", std::ios::binary);
    for (int64_t i = 0; i < mib; ++i) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
    }
  }
  const auto hashStart = std::chrono::steady_clock::now();
  const auto digest = sha256(src / "model.safetensors").value();
  std::printf("%-28s %8.1f MB/s  (%lld MiB, 8 MiB blocks)\n", "sha256(of:)", double(mib) / seconds(hashStart),
              static_cast<long long>(mib));

  // Whole: the file as one artifact. Chunked: the same bytes as 4 MiB chunks in the host's chunk store.
  fs::copy_file(src / "model.safetensors", host.files() / "whole.bin");
  const json whole{{"path", "model.safetensors"}, {"url", host.url("/whole.bin")}, {"size_bytes", bytes}, {"sha256", digest}};
  const auto layout = engine::packs::testing::chunkFile(src, "model.safetensors", chunkBytes);
  json chunkedVariant{{"runtime", "mlx"}, {"install_dir", "big-chunked"},
                      {"artifacts", {{{"path", "model.safetensors"}, {"size_bytes", bytes}, {"sha256", digest}}}},
                      {"chunked", {{"layout", json::parse(layout.encode())}, {"base", host.url("/.chunks/")}}}};
  json wholeVariant{{"runtime", "mlx"}, {"install_dir", "big-whole"}, {"artifacts", {whole}}};
  const auto publish = [&](const json& variant) {
    const auto pin = host.publishManifest("/manifests/big.json", {{"variants", {variant}}});
    host.publishRegistry({{"packs", {{{"id", "big"}, {"name", "big"}, {"runtime", "mlx"},
                                      {"manifest_url", host.url("/manifests/big.json")}, {"manifest_sha256", pin}}}}});
  };
  const auto root = folder.path() / "packs";
  publish(chunkedVariant);
  installOnce(host, root, "install, chunks, foreground", false, double(mib));
  installOnce(host, root, "install, chunks, background", true, double(mib));
  publish(wholeVariant);
  installOnce(host, root, "install, one whole file", false, double(mib));
  return 0;
}
