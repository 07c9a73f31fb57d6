#pragma once
// The video feed's sample output: decodes with FFmpeg in software (FFmpeg picks the threads) and
// converts each picture once with swscale into the renderer's layout: bi-planar 4:2:0 at 8 or
// 10 bits for 4:2:0 pictures (in bands at once, BandedScaler), BGRA for any other. Pictures before a
// seek target are decoded but not delivered, except that a target past the last picture (a seek to
// the title's end) delivers that last one when the stream drains, so the end has a picture; after
// creation and every reset packets wait for a key frame.
//
// Threads: used only on the video feed's executor; the picture geometry has its own lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "platform/os/logger.h"
#include "player/playback/banded_scaler.h"
#include "player/playback/engine_records.h"
#include "player/playback/feed_output.h"
#include "player/playback/open_decoder.h"
#include "player/playback/video_frame.h"

struct AVFrame;
struct SwsContext;

namespace tamsel::player {

class DecodedVideo final : public FeedOutput {
 public:
  static std::expected<std::unique_ptr<DecodedVideo>, MediaFailure> make(std::shared_ptr<const StreamParameters> stream,
                                                                          std::shared_ptr<PictureGeometry> geometry);
  ~DecodedVideo() override;

  std::expected<std::vector<Sample>, MediaFailure> sampleBuffers(const AVPacket* packet) override;
  std::expected<std::vector<Sample>, MediaFailure> drain() override;
  std::expected<void, MediaFailure> reset(std::optional<MediaTime> target) override;

  // "decoded h264"
  const std::string& path() const { return path_; }

 private:
  struct FrameDeleter {
    void operator()(AVFrame* frame) const;
  };
  struct ScalerDeleter {
    void operator()(SwsContext* context) const;
  };
  // What the scaler converts: width, height, the frame's FFmpeg format, the output layout.
  using ScalerKey = std::tuple<int, int, int, PixelBuffer::Format>;

  DecodedVideo(std::shared_ptr<const StreamParameters> stream, std::shared_ptr<PictureGeometry> geometry,
               DecoderContext decoder);
  std::expected<void, MediaFailure> receive(std::vector<Sample>& samples);
  std::optional<Sample> sampleOfFrame(std::optional<MediaTime> pts);
  std::shared_ptr<const PixelBuffer> convert();

  std::shared_ptr<const StreamParameters> stream_;
  std::shared_ptr<PictureGeometry> geometry_;
  DecoderContext decoder_;
  std::string path_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVFrame, FrameDeleter> beforeTarget_;  // the latest picture before the target
  std::unique_ptr<SwsContext, ScalerDeleter> scaler_;
  std::optional<ScalerKey> scalerKey_;
  std::unique_ptr<BandedScaler> bandedScaler_;
  std::optional<MediaTime> target_;
  bool awaitingKeyframe_ = true;
  bool deliveredSinceReset_ = false;
  platform::Logger log_{"org.tamsel.player", "video"};
};

}  // namespace tamsel::player
