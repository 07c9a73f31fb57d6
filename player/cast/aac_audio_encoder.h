#pragma once
// On Linux: re-encodes a local title's audio as AAC with FFmpeg for the HLS this machine serves to a UPnP renderer.
// LocalAirPlayAudioEncoder: one source audio stream's packets as AAC-LC, stereo, 48 kHz for the
// local road. It decodes with FFmpeg, converts each frame to interleaved float stereo at 48 kHz
// (libswresample), and encodes blocks of 1024 frames with FFmpeg's "aac" encoder at 192 kbit/s.
// Every packet it returns is stamped in 1/48000 s and follows the source's timeline across gaps
// and jumps (anchors), snapped to the 1024-frame grid of the encoder's priming. One per segment,
// used from one thread; flush() ends it.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "player/playback/ffmpeg_error.h"
#include "player/playback/packet_channel.h"

struct AVStream;
struct AVCodecParameters;
struct AVPacket;

namespace tamsel::player {

class LocalAirPlayAudioEncoder {
 public:
  struct Failure {
    std::string text;
    bool operator==(const Failure&) const = default;
    std::string description() const { return text; }
  };
  using Error = std::variant<Failure, FFmpegError>;
  template <class T>
  using Result = std::expected<T, Error>;

  static constexpr int sampleRate = 48000;
  static constexpr int blockFrames = 1024;
  // The AAC-LC bound of 6144 bits per channel per frame: FFmpeg states no packet maximum.
  static constexpr std::size_t maximumPacketSize = 6144 / 8 * 2;

  // The source audio stream of an open format context.
  static Result<std::unique_ptr<LocalAirPlayAudioEncoder>> make(const AVStream& stream);
  ~LocalAirPlayAudioEncoder();

  // The AAC packets that one source packet completed (the caller keeps its packet).
  Result<std::vector<Packet>> encode(const AVPacket& packet);
  // Ends the stream: the rest, the last partial block included; afterwards nothing.
  Result<std::vector<Packet>> flush();

  // What the muxer copies into its audio stream (AAC-LC, 48 kHz stereo, initial padding).
  const AVCodecParameters& outputParameters() const { return *outputParameters_; }
  std::int64_t leadingFrames() const { return leadingFrames_; }

  struct State;

 private:
  explicit LocalAirPlayAudioEncoder(std::unique_ptr<State> state, AVCodecParameters* output, std::int64_t leading);
  std::unique_ptr<State> state_;
  AVCodecParameters* outputParameters_;
  std::int64_t leadingFrames_;
};

}  // namespace tamsel::player
