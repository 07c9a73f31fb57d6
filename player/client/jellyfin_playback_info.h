#pragma once
// The records of a playback negotiation (POST "/Items/<id>/PlaybackInfo?userId=…"): the request body
// with the client's device profile, and the server's answer with its sources and play session. Plain
// values read and written by JellyfinCoding (jellyfin_coding.h); the calls that fill them are the
// session's.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/wire/fields.h"

namespace tamsel::player {

// What the client can play.
struct JellyfinDeviceProfile {
  // One accepted transcoded output.
  struct TranscodingProfile {
    std::string container{};  // "ts", "mp4"
    std::string type{};  // "Video"
    std::string videoCodec{};  // names joined with "," and no spaces
    std::string audioCodec{};  // names joined the same way
    std::string protocol{};  // "hls"
    std::string context{};  // "Streaming"
    std::string maxAudioChannels{};  // decimal digits: the server takes a JSON string here
    std::int64_t minSegments{};  // the least segments asked of the server
    bool breakOnNonKeyFrames{};  // segments may begin between key frames

    static constexpr auto fields() {
      return std::tuple{protocol::field("container", &JellyfinDeviceProfile::TranscodingProfile::container),
                        protocol::field("type", &JellyfinDeviceProfile::TranscodingProfile::type),
                        protocol::field("videoCodec", &JellyfinDeviceProfile::TranscodingProfile::videoCodec),
                        protocol::field("audioCodec", &JellyfinDeviceProfile::TranscodingProfile::audioCodec),
                        protocol::field("protocol", &JellyfinDeviceProfile::TranscodingProfile::protocol),
                        protocol::field("context", &JellyfinDeviceProfile::TranscodingProfile::context),
                        protocol::field("maxAudioChannels", &JellyfinDeviceProfile::TranscodingProfile::maxAudioChannels),
                        protocol::field("minSegments", &JellyfinDeviceProfile::TranscodingProfile::minSegments),
                        protocol::field("breakOnNonKeyFrames", &JellyfinDeviceProfile::TranscodingProfile::breakOnNonKeyFrames)};
    }
  };
  // Limits of one codec or a list of codecs.
  struct CodecProfile {
    // One comparison.
    struct Condition {
      std::string condition{};  // "LessThanEqual", "Equals", "EqualsAny"
      std::string property{};  // the stream property, such as "Width"
      std::string value{};  // always text; "EqualsAny" joins its choices with "|"
      bool isRequired{};  // true in every condition here

      static constexpr auto fields() {
        return std::tuple{protocol::field("condition", &JellyfinDeviceProfile::CodecProfile::Condition::condition),
                          protocol::field("property", &JellyfinDeviceProfile::CodecProfile::Condition::property),
                          protocol::field("value", &JellyfinDeviceProfile::CodecProfile::Condition::value),
                          protocol::field("isRequired", &JellyfinDeviceProfile::CodecProfile::Condition::isRequired)};
      }
    };
    std::string type{};  // "Video" or "VideoAudio"
    std::string codec{};  // a codec, or several joined with ","
    std::vector<Condition> conditions{};  // all must hold

    static constexpr auto fields() {
      return std::tuple{protocol::field("type", &JellyfinDeviceProfile::CodecProfile::type),
                        protocol::field("codec", &JellyfinDeviceProfile::CodecProfile::codec),
                        protocol::field("conditions", &JellyfinDeviceProfile::CodecProfile::conditions)};
    }
  };
  std::string name{};  // the profile's name
  std::int64_t maxStreamingBitrate{};  // bits per second
  std::int64_t maxStaticBitrate{};  // bits per second, a file sent as it is
  std::vector<std::string> directPlayProfiles{};  // sent empty by every profile here
  std::vector<TranscodingProfile> transcodingProfiles{};  // accepted transcoded outputs
  std::vector<CodecProfile> codecProfiles{};  // limits per codec; may be empty
  std::vector<std::string> subtitleProfiles{};  // sent empty by every profile here

  static constexpr auto fields() {
    return std::tuple{protocol::field("name", &JellyfinDeviceProfile::name),
                      protocol::field("maxStreamingBitrate", &JellyfinDeviceProfile::maxStreamingBitrate),
                      protocol::field("maxStaticBitrate", &JellyfinDeviceProfile::maxStaticBitrate),
                      protocol::field("directPlayProfiles", &JellyfinDeviceProfile::directPlayProfiles),
                      protocol::field("transcodingProfiles", &JellyfinDeviceProfile::transcodingProfiles),
                      protocol::field("codecProfiles", &JellyfinDeviceProfile::codecProfiles),
                      protocol::field("subtitleProfiles", &JellyfinDeviceProfile::subtitleProfiles)};
  }
};

// The negotiation's request body.
struct JellyfinPlaybackInfoRequest {
  std::string userId{};  // the signed-in user
  std::int64_t maxStreamingBitrate{};  // bits per second
  std::int64_t startTimeTicks{};  // where the stream begins
  std::optional<std::int64_t> audioStreamIndex{};  // the server's index of the audio stream
  std::optional<std::string> mediaSourceId{};  // the source asked for
  bool enableDirectPlay{};
  bool enableDirectStream{};
  bool enableTranscoding{};
  bool allowVideoStreamCopy{};
  bool allowAudioStreamCopy{};
  JellyfinDeviceProfile deviceProfile{};  // what the client can play
  std::optional<bool> autoOpenLiveStream{};  // the server opens a live stream itself
  std::optional<std::int64_t> subtitleStreamIndex{};  // -1 selects none

  static constexpr auto fields() {
    return std::tuple{protocol::field("userId", &JellyfinPlaybackInfoRequest::userId),
                      protocol::field("maxStreamingBitrate", &JellyfinPlaybackInfoRequest::maxStreamingBitrate),
                      protocol::field("startTimeTicks", &JellyfinPlaybackInfoRequest::startTimeTicks),
                      protocol::field("audioStreamIndex", &JellyfinPlaybackInfoRequest::audioStreamIndex),
                      protocol::field("mediaSourceId", &JellyfinPlaybackInfoRequest::mediaSourceId),
                      protocol::field("enableDirectPlay", &JellyfinPlaybackInfoRequest::enableDirectPlay),
                      protocol::field("enableDirectStream", &JellyfinPlaybackInfoRequest::enableDirectStream),
                      protocol::field("enableTranscoding", &JellyfinPlaybackInfoRequest::enableTranscoding),
                      protocol::field("allowVideoStreamCopy", &JellyfinPlaybackInfoRequest::allowVideoStreamCopy),
                      protocol::field("allowAudioStreamCopy", &JellyfinPlaybackInfoRequest::allowAudioStreamCopy),
                      protocol::field("deviceProfile", &JellyfinPlaybackInfoRequest::deviceProfile),
                      protocol::field("autoOpenLiveStream", &JellyfinPlaybackInfoRequest::autoOpenLiveStream),
                      protocol::field("subtitleStreamIndex", &JellyfinPlaybackInfoRequest::subtitleStreamIndex)};
  }
};

// The server's answer; every field optional.
struct JellyfinPlaybackInfo {
  struct Source {
    std::optional<std::string> id{};  // the media source's id
    std::optional<std::string> transcodingUrl{};  // absolute or relative to the server's address
    std::optional<std::string> transcodingSubProtocol{};  // "hls" for a playlist
    std::optional<std::int64_t> bitrate{};  // bits per second (carried, not consulted)
    std::optional<bool> supportsTranscoding{};  // carried, not consulted

    static constexpr auto fields() {
      return std::tuple{protocol::field("id", &JellyfinPlaybackInfo::Source::id),
                        protocol::field("transcodingUrl", &JellyfinPlaybackInfo::Source::transcodingUrl),
                        protocol::field("transcodingSubProtocol", &JellyfinPlaybackInfo::Source::transcodingSubProtocol),
                        protocol::field("bitrate", &JellyfinPlaybackInfo::Source::bitrate),
                        protocol::field("supportsTranscoding", &JellyfinPlaybackInfo::Source::supportsTranscoding)};
    }
  };
  std::optional<std::vector<Source>> mediaSources{};  // what the server offers
  std::optional<std::string> playSessionId{};  // the play session opened for this negotiation
  std::optional<std::string> errorCode{};  // the server's code when the negotiation failed

  static constexpr auto fields() {
    return std::tuple{protocol::field("mediaSources", &JellyfinPlaybackInfo::mediaSources),
                      protocol::field("playSessionId", &JellyfinPlaybackInfo::playSessionId),
                      protocol::field("errorCode", &JellyfinPlaybackInfo::errorCode)};
  }
};

}  // namespace tamsel::player
