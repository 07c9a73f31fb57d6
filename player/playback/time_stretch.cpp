#include "player/playback/time_stretch.h"

#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace tamsel::player {

namespace {

// "atempo=2" or "atempo=0.5,atempo=0.5" for 0.25; "asetrate=96000,aresample=48000" for varispeed at 2.
std::string filterChain(TimePitch pitch, float rate, int sampleRate) {
  if (pitch == TimePitch::varispeed)
    return "asetrate=" + std::to_string(std::lround(sampleRate * static_cast<double>(rate))) +
           ",aresample=" + std::to_string(sampleRate);
  std::string chain;
  double rest = rate;
  while (rest < 0.5) {
    chain += "atempo=0.5,";
    rest /= 0.5;
  }
  return chain + "atempo=" + std::to_string(rest);
}

struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

}  // namespace

TimeStretch::~TimeStretch() { avfilter_graph_free(&graph_); }

std::expected<std::unique_ptr<TimeStretch>, MediaFailure> TimeStretch::make(TimePitch pitch, float rate, int sampleRate,
                                                                           int channels) {
  const FFmpegError outOfMemory{"time-pitch", AVERROR(ENOMEM)};
  if (!(rate > 0) || sampleRate < 1 || channels < 1) return std::unexpected(FFmpegError{"time-pitch", AVERROR(EINVAL)});
  std::unique_ptr<TimeStretch> stretch(new TimeStretch(pitch, rate, channels));
  stretch->graph_ = avfilter_graph_alloc();
  if (stretch->graph_ == nullptr) return std::unexpected(outOfMemory);
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  char layoutName[128] = {};
  av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
  const std::string arguments = "sample_rate=" + std::to_string(sampleRate) + ":sample_fmt=flt:channel_layout=" +
                                layoutName + ":time_base=1/" + std::to_string(sampleRate);
  if (const int made = avfilter_graph_create_filter(&stretch->source_, avfilter_get_by_name("abuffer"), "in",
                                                    arguments.c_str(), nullptr, stretch->graph_);
      made < 0)
    return std::unexpected(FFmpegError{"abuffer " + arguments, made});
  if (const int made = avfilter_graph_create_filter(&stretch->sink_, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                                    nullptr, stretch->graph_);
      made < 0)
    return std::unexpected(FFmpegError{"abuffersink", made});
  const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE};
  av_opt_set_int_list(stretch->sink_, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
  const std::string chain = filterChain(pitch, rate, sampleRate) + ",aformat=sample_fmts=flt:sample_rates=" +
                            std::to_string(sampleRate);
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (outputs == nullptr || inputs == nullptr) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    return std::unexpected(outOfMemory);
  }
  outputs->name = av_strdup("in");
  outputs->filter_ctx = stretch->source_;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = stretch->sink_;
  int result = avfilter_graph_parse_ptr(stretch->graph_, chain.c_str(), &inputs, &outputs, nullptr);
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  if (result >= 0) result = avfilter_graph_config(stretch->graph_, nullptr);
  if (result < 0) return std::unexpected(FFmpegError{"time-pitch " + chain, result});
  return stretch;
}

std::expected<std::vector<float>, MediaFailure> TimeStretch::process(std::span<const float> interleaved) {
  const int frames = static_cast<int>(interleaved.size() / channels_);
  std::vector<float> out;
  if (frames > 0) {
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!frame) return std::unexpected(FFmpegError{"time-pitch", AVERROR(ENOMEM)});
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->nb_samples = frames;
    frame->sample_rate = source_->outputs[0]->sample_rate;
    av_channel_layout_default(&frame->ch_layout, channels_);
    frame->pts = next_;
    next_ += frames;
    if (const int got = av_frame_get_buffer(frame.get(), 0); got < 0) return std::unexpected(FFmpegError{"time-pitch", got});
    std::memcpy(frame->data[0], interleaved.data(), static_cast<std::size_t>(frames) * channels_ * sizeof(float));
    if (const int added = av_buffersrc_add_frame(source_, frame.get()); added < 0)
      return std::unexpected(FFmpegError{"av_buffersrc_add_frame time-pitch", added});
  }
  std::unique_ptr<AVFrame, FrameFree> ready(av_frame_alloc());
  if (!ready) return std::unexpected(FFmpegError{"time-pitch", AVERROR(ENOMEM)});
  while (true) {
    const int got = av_buffersink_get_frame(sink_, ready.get());
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
    if (got < 0) return std::unexpected(FFmpegError{"av_buffersink_get_frame time-pitch", got});
    const auto* samples = reinterpret_cast<const float*>(ready->data[0]);
    out.insert(out.end(), samples, samples + static_cast<std::size_t>(ready->nb_samples) * channels_);
    av_frame_unref(ready.get());
  }
  return out;
}

}  // namespace tamsel::player
