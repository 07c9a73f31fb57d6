#pragma once
// The caps on what FFmpeg reads and decodes while it opens and probes media from outside. Probing
// decodes a frame of each stream before any reader sees a header: a header of 22 bytes can claim a
// 14,200 × 14,200 picture, which the probing decoder allocates and fills (846 MB, about a second).
// Every reader that opens outside media with libavformat (the file decoder, the player's demuxer,
// the simulated receiver) goes through these; audio_file is the lowest area linking FFmpeg.
#include <cstdint>

struct AVCodecContext;
struct AVFormatContext;

namespace tamsel::platform::media_limits {

// DCI 8K (8192 × 4320), either way up: the largest picture a title or still of ours decodes.
inline constexpr std::int64_t kMaxPixels = std::int64_t{8192} * 4320;
// Samples in one decoded audio frame, per channel: many times the longest frame a codec defines.
inline constexpr std::int64_t kMaxFrameSamples = std::int64_t{1} << 20;
// Bytes read, and media time analysed, to find the streams (FFmpeg's own defaults, fixed here).
inline constexpr std::int64_t kProbeBytes = 5'000'000;
inline constexpr std::int64_t kAnalyzeMicroseconds = 5'000'000;
// Streams one container may declare (FFmpeg's default is 1,000, each probed): above a Blu-ray's
// most (9 video, 32 audio and 64 subtitle and menu streams).
inline constexpr int kMaxStreams = 128;

// Sets the format caps on a context made by avformat_alloc_context, before avformat_open_input.
void limitFormat(AVFormatContext& format);
// Sets the frame caps on a decoder before avcodec_open2.
void limitDecoder(AVCodecContext& decoder);
// avformat_find_stream_info with the frame caps on each stream's probing decoder; FFmpeg's result.
int findStreamInfo(AVFormatContext& format);

}  // namespace tamsel::platform::media_limits
