#pragma once
// The audio feed's sample output: decodes the title's audio stream and hands the renderer packed
// 32-bit float PCM at the stream's own rate and channels (no down-mix, no rate conversion) in
// buffers of 1024 frames with continuous times, cutting away what lies before a seek target.
//
// This is tamsel::player::AudioOutput, not tamsel::platform::AudioOutput (the sound server's
// streams), which the audio renderer plays these buffers through.
//
// Threads: used only on the audio feed's executor (seeks reset it there too); no locks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/logger.h"
#include "player/playback/audio_frame_format.h"
#include "player/playback/feed_output.h"
#include "player/playback/open_decoder.h"

struct AVChannelLayout;
struct AVFrame;
struct SwrContext;

namespace tamsel::player {

class AudioOutput final : public FeedOutput {
 public:
  // A start closer than this to where the last frame ended is taken as continuous.
  static constexpr double resync = 0.1;

  static std::expected<std::unique_ptr<AudioOutput>, MediaFailure> make(std::shared_ptr<const StreamParameters> stream);
  ~AudioOutput() override;

  std::expected<std::vector<Sample>, MediaFailure> sampleBuffers(const AVPacket* packet) override;
  std::expected<std::vector<Sample>, MediaFailure> drain() override;
  std::expected<void, MediaFailure> reset(std::optional<MediaTime> target) override;

  // The bytes of a CoreAudio AudioChannelLayout record for an FFmpeg layout.
  static std::vector<std::uint8_t> coreAudioLayout(const AVChannelLayout& layout);
  // The same layout as PulseAudio channel positions ("front-left", …; "mono" for one channel).
  static std::vector<std::string> pulseChannelMap(const AVChannelLayout& layout);
  // "48000 8 5.1(side)": rate, FFmpeg sample format number and layout of a decoded frame.
  static std::string formatKey(const AVFrame& frame, const AVChannelLayout& layout);

 private:
  struct FrameDeleter {
    void operator()(AVFrame* frame) const;
  };
  struct ResamplerDeleter {
    void operator()(SwrContext* context) const;
  };

  AudioOutput(std::shared_ptr<const StreamParameters> stream, DecoderContext decoder);
  std::expected<void, MediaFailure> receive(std::vector<Sample>& samples);
  std::expected<void, MediaFailure> samplesOfFrame(std::vector<Sample>& samples);
  std::expected<void, MediaFailure> prepare();

  std::shared_ptr<const StreamParameters> stream_;
  DecoderContext decoder_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<SwrContext, ResamplerDeleter> resampler_;
  std::shared_ptr<const AudioFormatDescription> format_;
  std::string formatKey_;
  AudioFrameFormat frameFormat_;  // the last frame's, which formatKey_ describes
  int channels_ = 0;
  PCMBufferCoalescer coalescer_;
  std::optional<MediaTime> target_;
  std::optional<MediaTime> next_;
  std::vector<float> converted_;  // one frame's PCM, reused
  platform::Logger log_{"org.tamsel.player", "audio"};
};

}  // namespace tamsel::player
