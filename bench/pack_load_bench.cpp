// Loading a speech-model pack of the 0.6B shapes at 8 bits, from the plain file and from chunks: the
// milliseconds of MLXPack::load and the resident bytes it added. Loading maps the weights and sets up
// the modules; the pages are read by the first forward, so both figures should be small next to the
// file. The pack is written once, in a private folder under $TMPDIR, and removed at the end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/compute_setup.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/packs/loading/mlx_pack.h"
#include "engine/packs/loading/testing/tiny_pack.h"
#include "platform/testing/temp_folder.h"

namespace {

using namespace tamsel;
namespace fs = std::filesystem;

int64_t residentBytes() {
  std::ifstream in("/proc/self/statm");
  int64_t total = 0, resident = 0;
  in >> total >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

double mib(int64_t bytes) { return double(bytes) / (1 << 20); }

void measure(const char* label, const fs::path& dir, int64_t fileBytes) {
  const auto before = residentBytes();
  const auto start = std::chrono::steady_clock::now();
  auto pack = engine::MLXPack::load(dir);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const auto after = residentBytes();
  if (!pack) {
    std::printf("%s: %s\n", label, engine::describe(pack.error()).c_str());
    return;
  }
  std::printf("%-8s load %8.1f ms, resident +%8.1f MiB (file %.1f MiB, decoder %s)\n", label, ms, mib(after - before),
              mib(fileBytes), pack->decoderQuant.description().c_str());
}

}  // namespace

int main() {
  bench::printComputeSetup();
  platform::testing::TempFolder root("pack-load-bench");
  const auto plain = root.path() / "plain", chunked = root.path() / "chunked";
  {
    engine::Qwen3Decoder decoder(engine::Qwen3DecoderConfig::qwen3ASR_0_6B);
    const auto quant = engine::DecoderQuantization::shipping;
    quant.apply(decoder);
    engine::Qwen3AudioEncoder encoder(engine::AudioEncoderConfig::qwen3ASR_0_6B);
    std::ofstream(root.path() / "vocab.json") << "{}";
    if (auto written = engine::MLXPack::write(plain, decoder, encoder, quant, std::nullopt, std::nullopt,
                                              root.path() / "vocab.json", {});
        !written) {
      std::printf("write: %s\n", engine::describe(written.error()).c_str());
      return 1;
    }
  }
  const auto fileBytes = static_cast<int64_t>(fs::file_size(plain / "model.safetensors"));
  fs::create_directories(chunked);
  fs::copy_file(plain / "model.safetensors", chunked / "model.safetensors");
  engine::packs::testing::chunkFile(chunked, "model.safetensors", int64_t(64) << 20);
  // The page cache holds the files now; a cold load differs only in when the first forward waits.
  measure("plain", plain, fileBytes);
  measure("chunked", chunked, fileBytes);
  return 0;
}
