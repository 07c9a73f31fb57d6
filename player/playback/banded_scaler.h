#pragma once
// BandedScaler: swscale's conversion of one 4:2:0 picture into the renderer's bi-planar layout, cut into
// horizontal bands converted at the same time, one on the calling thread and each other on a thread of
// its own, every band with a scaler of its own. The repacking is row by row (chroma rows in pairs of
// picture rows, so bands start on even rows), so the bands give the bytes one whole-picture call gives.
// A 2160p 10-bit picture takes about 10 ms to repack on one core beside FFmpeg's decoding threads; on
// the decoding thread alone that kept the decode well behind FFmpeg's own command line.
//
// Threads: convert() from one thread at a time (the video feed's executor); the band threads live as
// long as the scaler.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace tamsel::player {

class BandedScaler {
 public:
  // Bands for a picture of `height` rows on this machine: up to four, one per core, none thinner than
  // 16 rows.
  static int bandsFor(int height);

  explicit BandedScaler(int bands);
  ~BandedScaler();
  BandedScaler(const BandedScaler&) = delete;
  BandedScaler& operator=(const BandedScaler&) = delete;

  int bands() const { return int(bandScalers_.size()); }
  // The 4:2:0 frame into planes of FFmpeg's pixel format `out` (NV12 or P010) at the frame's size;
  // false when swscale cannot convert it.
  bool convert(const AVFrame& frame, int out, std::uint8_t* const planes[4], const int strides[4]);

 private:
  struct ScalerDeleter {
    void operator()(SwsContext* context) const;
  };
  struct Job {
    const AVFrame* frame = nullptr;
    std::uint8_t* const* planes = nullptr;
    const int* strides = nullptr;
  };
  void run(int band, const Job& job);
  void serve(int band);

  // Per band: rows [first, first + count) and its scaler, made for the size it converts.
  struct Band {
    int first = 0, count = 0;
    std::unique_ptr<SwsContext, ScalerDeleter> scaler;
  };
  std::vector<Band> bandScalers_;
  std::optional<std::tuple<int, int, int, int>> key_;  // width, height, source format, output format

  std::mutex lock_;
  std::condition_variable wake_, finished_;
  Job job_;
  std::uint64_t generation_ = 0;
  int outstanding_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tamsel::player
