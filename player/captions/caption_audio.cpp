#include "player/captions/caption_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

#include "platform/base/check.h"
#include "platform/base/printf_text.h"
#include "player/playback/stream_parameters.h"

namespace tamsel::player {
namespace {

constexpr std::int64_t kSeekAhead = 480'000;   // 30 s: further ahead than this a request seeks
constexpr std::int64_t kKeptBehind = 960'000;  // 60 s of decoded audio kept behind a request's start
constexpr std::int64_t kTrimSlack = 480'000;   // trimmed once the window reaches 30 s further back
constexpr std::int64_t kGapSamples = 1600;     // 0.1 s: a larger jump in timestamps is a gap or overlap
// The longest silence held in the window: past it the window starts again at the audio, so a title
// whose timestamps leap (a damaged or hostile file) cannot make it allocate without bound. Reads in
// the leap are zeros either way, as before any window.
constexpr std::int64_t kLongestSilence = kSeekAhead;
// Audio below this rate is no sound to caption: at 2 Hz one frame of 1,024 samples is 512 s, whose
// resampled rows alone would outgrow the decoded window's bound.
constexpr int kLowestRate = 4000;
// 2^53: a count from a duration beyond this (days of audio by the million) is taken as none.
constexpr double kLongestCount = 9007199254740992.0;

}  // namespace

void CaptionAudio::PacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void CaptionAudio::FrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void CaptionAudio::ResamplerDeleter::operator()(SwrContext* context) const { swr_free(&context); }

CaptionAudio::~CaptionAudio() = default;

std::expected<std::shared_ptr<CaptionAudio>, MediaFailure> CaptionAudio::open(std::shared_ptr<ByteSource> source,
                                                                               std::optional<int> stream,
                                                                               double preroll) {
  std::shared_ptr<CaptionAudio> audio(new CaptionAudio());
  audio->preroll_ = static_cast<std::int64_t>(std::trunc(preroll * sampleRate));
  const std::string name = source->name();
  auto demuxer = Demuxer::open(std::move(source), ByteReader::captions);
  if (!demuxer) return std::unexpected(demuxer.error());
  audio->demuxer_ = std::move(*demuxer);
  Demuxer& opened = *audio->demuxer_;

  int chosen = -1;
  if (!stream) {
    const auto best = opened.bestStream(StreamInfo::Kind::audio);
    if (!best) return std::unexpected(MediaError::noStream("audio (best) in " + name));
    chosen = *best;
  } else {
    chosen = *stream;
  }
  const auto& streams = opened.streams();
  const auto described = std::ranges::find(streams, chosen, &StreamInfo::index);
  if (chosen < 0 || described == streams.end() || described->kind != StreamInfo::Kind::audio)
    return std::unexpected(
        MediaError::noStream((stream ? "audio " + std::to_string(*stream) : std::string("audio (best)")) + " in " + name));

  if (const auto duration = opened.duration(); duration && *duration > 0 && *duration * sampleRate < kLongestCount)
    audio->count_ = std::llround(*duration * sampleRate);
  opened.only({chosen});
  auto parameters = opened.parameters(chosen);
  if (!parameters) return std::unexpected(parameters.error());
  audio->parameters_ = std::move(*parameters);
  auto decoder = openDecoder(*audio->parameters_);
  if (!decoder) return std::unexpected(decoder.error());
  audio->decoder_ = std::move(*decoder);
  audio->packet_.reset(av_packet_alloc());
  audio->frame_.reset(av_frame_alloc());
  return audio;
}

std::expected<std::vector<float>, MediaFailure> CaptionAudio::read(std::int64_t begin, std::int64_t end) const {
  const std::scoped_lock hold(lock_);
  const std::int64_t lo = std::clamp<std::int64_t>(begin, 0, count_);
  const std::int64_t hi = std::clamp<std::int64_t>(end, 0, count_);
  if (lo >= hi) return std::vector<float>{};
  previous_.clear();
  if (lo < windowStart_ || lo > windowEnd() + kSeekAhead)
    if (auto sought = seek(lo); !sought) return std::unexpected(sought.error());
  while (windowEnd() < hi && !ended_)
    if (auto decoded = decodeMore(); !decoded) return std::unexpected(decoded.error());

  const std::int64_t keepFrom = lo - kKeptBehind;
  if (keepFrom - windowStart_ > kTrimSlack) {
    const auto drop = std::min<std::int64_t>(static_cast<std::int64_t>(window_.size()), keepFrom - windowStart_);
    window_.erase(window_.begin(), window_.begin() + drop);
    windowStart_ = keepFrom;
  }

  std::vector<float> result(static_cast<std::size_t>(hi - lo), 0.0f);
  const auto place = [&](const std::vector<float>& held, std::int64_t start) {
    const std::int64_t from = std::max(lo, start);
    const std::int64_t to = std::min(hi, start + static_cast<std::int64_t>(held.size()));
    if (from < to) std::copy(held.begin() + (from - start), held.begin() + (to - start), result.begin() + (from - lo));
  };
  place(previous_, previousStart_);
  place(window_, windowStart_);
  return result;
}

std::expected<std::vector<float>, engine::CaptionError> CaptionAudio::samples(std::int64_t begin,
                                                                             std::int64_t end) const {
  auto result = read(begin, end);
  if (!result) return std::unexpected(engine::CaptionError{description(result.error())});
  return std::move(*result);
}

std::pair<std::int64_t, std::int64_t> CaptionAudio::decodedRange() const {
  const std::scoped_lock hold(lock_);
  return {windowStart_, windowEnd()};
}

std::expected<void, MediaFailure> CaptionAudio::seek(std::int64_t sample) const {
  const std::int64_t start = std::max<std::int64_t>(0, sample - preroll_);
  if (auto sought = demuxer_->seek(static_cast<double>(start) / sampleRate); !sought)
    return std::unexpected(sought.error());
  auto decoder = openDecoder(*parameters_);
  if (!decoder) return std::unexpected(decoder.error());
  decoder_ = std::move(*decoder);
  resampler_.reset();
  window_.clear();
  windowStart_ = start;
  ended_ = false;
  placeNext_ = true;
  return {};
}

std::expected<void, MediaFailure> CaptionAudio::receiveFrames(int& placed) const {
  for (;;) {
    const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
    if (received < 0) return std::unexpected(FFmpegError{"avcodec_receive_frame " + info().codec, received});
    auto appended = append(*frame_);
    av_frame_unref(frame_.get());
    if (!appended) return appended;
    ++placed;
  }
}

std::expected<void, MediaFailure> CaptionAudio::decodeMore() const {
  for (;;) {
    auto got = demuxer_->read(packet_.get());
    if (!got) return std::unexpected(got.error());
    if (!*got) break;
    AVPacket* packet = packet_.get();
    if (packet->stream_index != stream()) {
      av_packet_unref(packet);
      continue;
    }
    const int sent = avcodec_send_packet(decoder_.get(), packet);
    if (sent >= 0 || sent == AVERROR(EAGAIN)) {
      int placed = 0;
      auto received = receiveFrames(placed);
      av_packet_unref(packet);
      if (!received) return received;
      if (placed > 0) return {};
      continue;
    }
    log_.error(platform::printfText("%s packet at %lld rejected: %s", info().codec.c_str(),
                                    static_cast<long long>(packet->pts), ffmpegMessage(sent).c_str()));
    av_packet_unref(packet);
  }
  // The end: what the decoder and the resampler still hold belongs to the stream.
  avcodec_send_packet(decoder_.get(), nullptr);
  int placed = 0;
  if (auto received = receiveFrames(placed); !received) return received;
  if (resampler_) (void)flushResampler();
  ended_ = true;
  return {};
}

std::expected<void, MediaFailure> CaptionAudio::append(AVFrame& frame) const {
  if (frame.sample_rate < kLowestRate)
    return std::unexpected(FFmpegError{platform::printfText("%s frame at %d Hz (below %d Hz)", info().codec.c_str(),
                                                            frame.sample_rate, kLowestRate),
                                       AVERROR_INVALIDDATA});
  if (!resampler_ || !resamplerInput_.matches(frame))
    if (auto made = makeResampler(frame); !made) return made;
  if (frame.best_effort_timestamp != AV_NOPTS_VALUE) {
    const TimeBase base = parameters_->timeBase();
    const double seconds = static_cast<double>(frame.best_effort_timestamp) * base.num / base.den -
                           static_cast<double>(parameters_->startTime()) / 1e6;
    const auto pos = static_cast<std::int64_t>(std::llround(seconds * sampleRate));
    if (placeNext_) {
      if (windowStart_ < pos && pos - windowStart_ <= kLongestSilence)
        window_.insert(window_.end(), static_cast<std::size_t>(pos - windowStart_), 0.0f);
      else
        windowStart_ = pos;
      placeNext_ = false;
    } else {
      const std::int64_t delay = swr_get_delay(resampler_.get(), sampleRate);
      const std::int64_t expected = windowEnd() + delay;
      const std::int64_t gap = pos - expected;
      if (gap > kLongestSilence) {
        log_.info(platform::printfText("%s gap of %ld samples at %ld: window restarts", info().codec.c_str(),
                                       static_cast<long>(gap), static_cast<long>(pos)));
        // What the window held stays readable for the request under way.
        previous_ = std::move(window_);
        previousStart_ = windowStart_;
        window_.clear();
        windowStart_ = pos - delay;
      } else if (gap > kGapSamples) {
        log_.info(platform::printfText("%s gap of %ld samples at %ld: silence", info().codec.c_str(), static_cast<long>(gap),
                                       static_cast<long>(pos)));
        window_.insert(window_.end(), static_cast<std::size_t>(gap), 0.0f);
      } else if (expected - pos > kGapSamples) {
        log_.info(platform::printfText("%s overlap of %ld samples at %ld: kept", info().codec.c_str(),
                                       static_cast<long>(expected - pos), static_cast<long>(pos)));
      }
    }
  }
  TAMSEL_CHECK(frame.extended_data != nullptr);
  const int capacity = swr_get_out_samples(resampler_.get(), frame.nb_samples);
  return convert(const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples, capacity);
}

std::expected<void, MediaFailure> CaptionAudio::makeResampler(const AVFrame& frame) const {
  if (resampler_) {
    // What the old one holds is audio of the stream, placed before the new format's first frame.
    log_.info(platform::printfText("%s input became %d Hz, %d channels: resampler rebuilt", info().codec.c_str(),
                                   frame.sample_rate, frame.ch_layout.nb_channels));
    if (auto flushed = flushResampler(); !flushed) return flushed;
    resampler_.reset();
  }
  OwnedChannelLayout input;
  OwnedChannelLayout output;
  if (auto got = frameLayout(frame, input); !got) return got;
  av_channel_layout_default(&output.layout, 1);
  SwrContext* made = nullptr;
  if (const int code = swr_alloc_set_opts2(&made, &output.layout, AV_SAMPLE_FMT_FLT, sampleRate, &input.layout,
                                           static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
      code < 0) {
    swr_free(&made);
    return std::unexpected(FFmpegError{"swr_alloc_set_opts2", code});
  }
  resampler_.reset(made);
  if (const int code = swr_init(made); code < 0) {
    resampler_.reset();
    return std::unexpected(FFmpegError{"swr_init", code});
  }
  return resamplerInput_.take(frame);
}

std::expected<void, MediaFailure> CaptionAudio::flushResampler() const {
  const int tail = swr_get_out_samples(resampler_.get(), 0);
  return tail > 0 ? convert(nullptr, 0, tail) : std::expected<void, MediaFailure>{};
}

std::expected<void, MediaFailure> CaptionAudio::convert(const std::uint8_t** input, int samples, int capacity) const {
  if (capacity < 1) return {};
  const std::size_t old = window_.size();
  window_.resize(old + static_cast<std::size_t>(capacity), 0.0f);
  auto* out = reinterpret_cast<std::uint8_t*>(window_.data() + old);
  const int produced = swr_convert(resampler_.get(), &out, capacity, input, samples);
  if (produced < 0) {
    window_.resize(old);
    return std::unexpected(FFmpegError{"swr_convert", produced});
  }
  window_.resize(old + static_cast<std::size_t>(produced));
  return {};
}

}  // namespace tamsel::player
