#pragma once
// Sound played faster or slower than recorded: the two pitch-keeping algorithms run FFmpeg's
// atempo filter (chained below its lowest tempo of 0.5), varispeed relabels the rate and resamples
// back, so that the pitch follows the speed. Interleaved 32-bit float in and out at one rate.
//
// Threads: one user at a time.
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "player/playback/ffmpeg_error.h"
#include "player/playback/time_pitch.h"

struct AVFilterGraph;
struct AVFilterContext;

namespace tamsel::player {

class TimeStretch {
 public:
  // `rate` above 0: 2 plays twice as fast.
  static std::expected<std::unique_ptr<TimeStretch>, MediaFailure> make(TimePitch pitch, float rate, int sampleRate,
                                                                       int channels);
  ~TimeStretch();
  TimeStretch(const TimeStretch&) = delete;
  TimeStretch& operator=(const TimeStretch&) = delete;

  // What the frames given make ready so far (the filter keeps some back while it fills).
  std::expected<std::vector<float>, MediaFailure> process(std::span<const float> interleaved);
  float rate() const { return rate_; }
  TimePitch pitch() const { return pitch_; }

 private:
  TimeStretch(TimePitch pitch, float rate, int channels) : pitch_(pitch), rate_(rate), channels_(channels) {}
  const TimePitch pitch_;
  const float rate_;
  const int channels_;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  std::int64_t next_ = 0;  // the pts of the next input frame, in samples
};

}  // namespace tamsel::player
