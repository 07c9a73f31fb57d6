// The wire's hot paths: every live transcript, credit and audio block passes through them.
#include <benchmark/benchmark.h>

#include "protocol/envelope/wire.h"
#include "protocol/wire/frame_reader.h"

namespace tamsel::protocol {
namespace {

ServerMessage transcript() {
  return {ServerMessage::LiveTranscript{
      {{StreamID{3}, 42, "the quick brown fox jumps over the lazy dog and keeps on talking for a while", false, 40}}}};
}

void BM_FrameServerMessage(benchmark::State& state) {
  const ServerMessage message = transcript();
  for (auto _ : state) benchmark::DoNotOptimize(Wire::frame(message)->encoded());
}
BENCHMARK(BM_FrameServerMessage);

void BM_ReadServerMessage(benchmark::State& state) {
  const Bytes bytes = *Wire::frame(transcript())->messageBytes();
  for (auto _ : state) benchmark::DoNotOptimize(Wire::serverMessage(bytes));
}
BENCHMARK(BM_ReadServerMessage);

// 100 ms of 16 kHz audio, the size of a live frame.
void BM_AudioFrameRoundTrip(benchmark::State& state) {
  const Frame frame = Frame::audio({StreamID{1}, 0, std::vector<float>(1600, 0.25f)});
  for (auto _ : state) {
    const Bytes bytes = frame.encoded();
    benchmark::DoNotOptimize(Frame::decode(std::span(bytes).subspan(4)));
  }
  state.SetBytesProcessed(state.iterations() * 6400);
}
BENCHMARK(BM_AudioFrameRoundTrip);

class MemoryStream : public ByteStream {
 public:
  explicit MemoryStream(const Bytes& bytes) : bytes_(bytes) {}
  std::string label() const override { return "memory"; }
  std::expected<Bytes, ByteStreamError> read(std::size_t capacity) override {
    const std::size_t n = std::min(capacity, bytes_.size() - offset_);
    Bytes out(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
    offset_ += n;
    return out;
  }
  std::expected<void, ByteStreamError> write(std::span<const std::uint8_t>) override { return {}; }
  void close() override { offset_ = bytes_.size(); }

 private:
  const Bytes& bytes_;
  std::size_t offset_ = 0;
};

// A burst of 1000 small message frames read from one buffered stream.
void BM_FrameReaderBurst(benchmark::State& state) {
  Bytes burst;
  const Bytes one = Wire::frame(ServerMessage{ServerMessage::LiveReady{{StreamID{3}}}})->encoded();
  for (int i = 0; i < 1000; ++i) burst.insert(burst.end(), one.begin(), one.end());
  for (auto _ : state) {
    MemoryStream stream(burst);
    FrameReader reader(stream, 1 << 20);
    int frames = 0;
    while (auto frame = reader.next()) {
      if (!*frame) break;
      ++frames;
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FrameReaderBurst);

}  // namespace
}  // namespace tamsel::protocol
