#pragma once
// CaptionAudio: one audio stream of a title as the input the captioners read: mono float samples at
// 16 kHz addressed by sample index from the title's start, decoded on demand. It opens its own
// demuxer (reader `captions`) on the title's byte source, so playback and captions never share
// reading state, and keeps a sliding window of decoded samples so consecutive requests cost no
// re-decoding. A request that starts before the window or more than 30 s past its end seeks, with
// the preroll before the requested start so the resampler has settled by then.
//
// Every request holds the object's one lock from start to end, decoding and seeking included, so a
// captioner's worker threads are served one at a time. count() and info() never change and take no
// lock. Gaps in the stream's timestamps become silence, overlaps are kept, undecodable packets are
// logged and dropped; audio that ends before count() reads as zeros.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/captions/caption_records.h"
#include "platform/os/logger.h"
#include "player/media/byte_source.h"
#include "player/playback/audio_frame_format.h"
#include "player/playback/demuxer.h"
#include "player/playback/open_decoder.h"

struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace tamsel::player {

class CaptionAudio final : public engine::PCMSource {
 public:
  static constexpr std::int64_t sampleRate = 16000;

  // `stream` absent: libavformat's best audio stream. `preroll`: seconds, finite and not negative
  // (every caller passes 0.5). Fails with the demuxer's error, `noStream` ("audio (best) in …",
  // "audio 3 in …") or the decoder-opening error.
  static std::expected<std::shared_ptr<CaptionAudio>, MediaFailure> open(std::shared_ptr<ByteSource> source,
                                                                         std::optional<int> stream, double preroll);
  ~CaptionAudio() override;
  CaptionAudio(const CaptionAudio&) = delete;
  CaptionAudio& operator=(const CaptionAudio&) = delete;

  // The title's length in samples: the container duration × 16000, halves away from zero; 0 without one.
  std::int64_t count() const override { return count_; }
  const StreamInfo& info() const { return parameters_->info(); }
  int stream() const { return parameters_->index(); }
  std::int64_t preroll() const { return preroll_; }

  // Exactly hi − lo samples of [begin, end) clamped to 0 … count; what lies outside the decoded
  // audio is 0.0. A failure leaves the object usable: the caller may ask again.
  std::expected<std::vector<float>, MediaFailure> read(std::int64_t begin, std::int64_t end) const;
  // The PCMSource form of read(): the failure as its text.
  std::expected<std::vector<float>, engine::CaptionError> samples(std::int64_t begin, std::int64_t end) const override;

  // The decoded window [start, end) in samples, for statistics: it reaches back at most 90 s
  // behind the last request's start.
  std::pair<std::int64_t, std::int64_t> decodedRange() const;

 private:
  CaptionAudio() = default;
  std::int64_t windowEnd() const { return windowStart_ + static_cast<std::int64_t>(window_.size()); }
  std::expected<void, MediaFailure> seek(std::int64_t sample) const;
  std::expected<void, MediaFailure> decodeMore() const;
  // Receives and places every frame the decoder has ready; counts them into `placed`.
  std::expected<void, MediaFailure> receiveFrames(int& placed) const;
  std::expected<void, MediaFailure> append(AVFrame& frame) const;
  // A resampler for the frame's format; one made for another format is flushed into the window first
  // (a stream may change its rate or channels midway).
  std::expected<void, MediaFailure> makeResampler(const AVFrame& frame) const;
  // What the resampler still holds, into the window.
  std::expected<void, MediaFailure> flushResampler() const;
  std::expected<void, MediaFailure> convert(const std::uint8_t** input, int samples, int capacity) const;

  struct PacketDeleter {
    void operator()(AVPacket* packet) const;
  };
  struct FrameDeleter {
    void operator()(AVFrame* frame) const;
  };
  struct ResamplerDeleter {
    void operator()(SwrContext* context) const;
  };

  std::int64_t count_ = 0;
  std::shared_ptr<const StreamParameters> parameters_;
  std::int64_t preroll_ = 0;
  platform::Logger log_{"org.tamsel.player", "caption-audio"};
  // Reading state: a request changes it under the lock, so the const reads of PCMSource may too.
  mutable std::mutex lock_;  // every field below
  mutable std::unique_ptr<Demuxer> demuxer_;
  mutable DecoderContext decoder_;
  mutable std::unique_ptr<AVPacket, PacketDeleter> packet_;
  mutable std::unique_ptr<AVFrame, FrameDeleter> frame_;
  mutable std::unique_ptr<SwrContext, ResamplerDeleter> resampler_;
  mutable AudioFrameFormat resamplerInput_;  // what the resampler was made for
  mutable std::vector<float> window_;
  mutable std::int64_t windowStart_ = 0;
  // The window before a leap in the timestamps during the request under way (empty otherwise).
  mutable std::vector<float> previous_;
  mutable std::int64_t previousStart_ = 0;
  mutable bool ended_ = false;
  mutable bool placeNext_ = true;
};

}  // namespace tamsel::player
