#include "player/playback/banded_scaler.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace tamsel::player {

void BandedScaler::ScalerDeleter::operator()(SwsContext* context) const { sws_freeContext(context); }

int BandedScaler::bandsFor(int height) {
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  return std::clamp(std::min(cores, height / 16), 1, 4);
}

BandedScaler::BandedScaler(int bands) : bandScalers_(std::size_t(std::max(bands, 1))) {
  for (int band = 1; band < this->bands(); ++band) threads_.emplace_back([this, band] { serve(band); });
}

BandedScaler::~BandedScaler() {
  {
    const std::lock_guard hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool BandedScaler::convert(const AVFrame& frame, int out, std::uint8_t* const planes[4], const int strides[4]) {
  const std::tuple<int, int, int, int> key{frame.width, frame.height, frame.format, out};
  if (key_ != key) {
    key_.reset();
    const int n = bands();
    // Even row counts, the first bands one pair more where the pairs do not divide evenly.
    const int pairs = (frame.height + 1) / 2;
    for (int band = 0, row = 0; band < n; ++band) {
      const int count = std::min(2 * (pairs / n + (band < pairs % n ? 1 : 0)), frame.height - row);
      Band& b = bandScalers_[std::size_t(band)];
      b.first = row;
      b.count = count;
      const AVPixelFormat from = AVPixelFormat(frame.format), to = AVPixelFormat(out);
      b.scaler.reset(count < 1 ? nullptr
                               : sws_getContext(frame.width, count, from, frame.width, count, to, SWS_BILINEAR,
                                                nullptr, nullptr, nullptr));
      if (count >= 1 && !b.scaler) return false;
      row += count;
    }
    key_ = key;
  }
  const Job job{&frame, planes, strides};
  if (bands() > 1) {
    {
      const std::lock_guard hold(lock_);
      job_ = job;
      outstanding_ = bands() - 1;
      ++generation_;
    }
    wake_.notify_all();
  }
  run(0, job);
  if (bands() > 1) {
    std::unique_lock hold(lock_);
    finished_.wait(hold, [this] { return outstanding_ == 0; });
  }
  return true;
}

void BandedScaler::run(int band, const Job& job) {
  const Band& b = bandScalers_[std::size_t(band)];
  if (b.count < 1) return;
  const AVFrame& frame = *job.frame;
  // 4:2:0 on both sides: chroma rows are half the picture rows, in the source's planes 1 and 2 and the
  // output's interleaved plane 1.
  const std::uint8_t* source[4] = {};
  int sourceStrides[4] = {};
  for (int p = 0; p < 4 && frame.data[p]; ++p) {
    const int row = p == 0 || p == 3 ? b.first : b.first / 2;
    source[p] = frame.data[p] + std::ptrdiff_t(row) * frame.linesize[p];
    sourceStrides[p] = frame.linesize[p];
  }
  std::uint8_t* target[4] = {};
  for (int p = 0; p < 4 && job.planes[p]; ++p)
    target[p] = job.planes[p] + std::ptrdiff_t(p == 0 ? b.first : b.first / 2) * job.strides[p];
  sws_scale(b.scaler.get(), source, sourceStrides, 0, b.count, target, job.strides);
}

void BandedScaler::serve(int band) {
  std::uint64_t seen = 0;
  while (true) {
    Job job;
    {
      std::unique_lock hold(lock_);
      wake_.wait(hold, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      job = job_;
    }
    run(band, job);
    {
      const std::lock_guard hold(lock_);
      if (--outstanding_ == 0) finished_.notify_one();
    }
  }
}

}  // namespace tamsel::player
