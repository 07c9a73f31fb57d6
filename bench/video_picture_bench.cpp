// player/chrome: one shown 4:2:0 picture (NV12, P010) becoming the view's image, at 1080p and 2160p,
// on the main thread as the view does it.
#include <random>

#include <benchmark/benchmark.h>

#include "player/chrome/video_view.h"

namespace {

using tamsel::player::PixelBuffer;

// A picture of random samples in video range, strides as the decoder hands them (rows padded to 64 bytes).
PixelBuffer picture(PixelBuffer::Format format, int w, int h) {
  const int sample = format == PixelBuffer::Format::p010 ? 2 : 1;
  const int stride = (w * sample + 63) / 64 * 64;
  PixelBuffer pixels;
  pixels.format = format;
  pixels.width = w;
  pixels.height = h;
  pixels.bytesPerRow = {stride, stride, 0, 0};
  pixels.planeOffset = {0, std::size_t(stride) * h, 0, 0};
  pixels.bytes.resize(std::size_t(stride) * h * 3 / 2);
  pixels.yCbCrMatrix = "bt709";
  std::mt19937 random(7);
  std::uniform_int_distribution<int> code(16 << 2, 235 << 2);
  for (std::size_t i = 0; i + sample <= pixels.bytes.size(); i += sample) {
    const int v = code(random);
    if (sample == 2) {
      const std::uint16_t word = std::uint16_t(v << 6);
      pixels.bytes[i] = std::uint8_t(word);
      pixels.bytes[i + 1] = std::uint8_t(word >> 8);
    } else {
      pixels.bytes[i] = std::uint8_t(v >> 2);
    }
  }
  return pixels;
}

void BM_FrameImage(benchmark::State& state) {
  const auto format = PixelBuffer::Format(state.range(0));
  const int h = int(state.range(1)), w = h * 16 / 9;
  const PixelBuffer pixels = picture(format, w, h);
  for (auto _ : state) {
    QImage image = tamsel::player::chrome::frameImage(pixels);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.SetLabel(format == PixelBuffer::Format::p010 ? "P010" : "NV12");
  state.counters["Mpx/s"] = benchmark::Counter(double(w) * h * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FrameImage)
    ->ArgNames({"format", "height"})
    ->Args({int(PixelBuffer::Format::nv12), 1080})
    ->Args({int(PixelBuffer::Format::nv12), 2160})
    ->Args({int(PixelBuffer::Format::p010), 1080})
    ->Args({int(PixelBuffer::Format::p010), 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
