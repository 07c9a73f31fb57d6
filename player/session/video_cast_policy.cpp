#include "player/session/video_cast_policy.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/url.hpp>

#include "player/session/ascii_text.h"
#include "player/session/server_address.h"

namespace tamsel::player {

namespace urls = boost::urls;
using Mode = JellyfinVideoAirPlayMode;
using Error = JellyfinVideoAirPlayError;
using Condition = JellyfinDeviceProfile::CodecProfile::Condition;

std::string_view errorDescription(JellyfinVideoAirPlayError error) {
  switch (error) {
    case Error::requestFailed:
      return "Could not prepare server video playback.";
    case Error::invalidResponse:
      return "The server did not return a compatible HLS source.";
    case Error::invalidURL:
      return "The server returned an unsupported video playback URL.";
    case Error::missingURLAuthorization:
      return "The server did not authorize its video playback URL.";
    case Error::missingPlaySession:
      return "The server did not identify the video playback session.";
    case Error::cleanupFailed:
      return "Could not stop server video playback.";
  }
  return "Could not prepare server video playback.";
}

namespace {

constexpr std::int64_t compatibilityCeiling = 20'000'000;
constexpr std::int64_t unknownRateCeiling = 80'000'000;
constexpr std::int64_t lowestNative = 40'000'000;
constexpr std::int64_t highestNative = 160'000'000;

Condition required(std::string condition, std::string property, std::string value) {
  return {.condition = std::move(condition),
          .property = std::move(property),
          .value = std::move(value),
          .isRequired = true};
}

std::vector<Condition> withShared(std::vector<Condition> shared, std::vector<Condition> own) {
  shared.insert(shared.end(), own.begin(), own.end());
  return shared;
}

std::vector<JellyfinDeviceProfile::CodecProfile> nativeCodecProfiles() {
  const std::vector<Condition> video{
      required("LessThanEqual", "Width", "3840"), required("LessThanEqual", "Height", "2160"),
      required("LessThanEqual", "VideoFramerate", "60"), required("Equals", "IsInterlaced", "false"),
      required("Equals", "VideoRangeType", "SDR")};
  const std::vector<Condition> audio{required("LessThanEqual", "AudioChannels", "6"),
                                     required("LessThanEqual", "AudioSampleRate", "48000")};
  return {
      {.type = "Video",
       .codec = "h264",
       .conditions = withShared(
           video, {required("EqualsAny", "VideoProfile", "baseline|constrained baseline|main|high"),
                   required("LessThanEqual", "VideoLevel", "52"), required("LessThanEqual", "VideoBitDepth", "8")})},
      {.type = "Video",
       .codec = "hevc",
       .conditions = withShared(
           video, {required("EqualsAny", "VideoProfile", "main|main 10"),
                   required("LessThanEqual", "VideoLevel", "153"), required("LessThanEqual", "VideoBitDepth", "10")})},
      {.type = "VideoAudio",
       .codec = "aac",
       .conditions = withShared(audio, {required("Equals", "AudioProfile", "LC")})},
      {.type = "VideoAudio", .codec = "ac3,eac3", .conditions = audio},
  };
}

// The source's rate in bits per second, from its bit rate or else its size over its duration.
std::optional<std::int64_t> sourceRate(const JellyfinMediaSource& source) {
  if (source.bitrate && *source.bitrate >= 1) return std::min(*source.bitrate, highestNative);
  if (source.size && *source.size >= 1 && source.runTimeTicks && *source.runTimeTicks >= 1) {
    const double rate =
        std::ceil(static_cast<double>(*source.size) * 8.0 / (static_cast<double>(*source.runTimeTicks) / 10'000'000.0));
    return static_cast<std::int64_t>(std::min(rate, static_cast<double>(highestNative)));
  }
  return std::nullopt;
}

}  // namespace

namespace JellyfinVideoAirPlayPolicy {

std::int64_t maxBitrate(const std::optional<JellyfinMediaSource>& source, JellyfinVideoAirPlayMode mode) {
  if (mode == Mode::compatibility) return compatibilityCeiling;
  if (!source) return unknownRateCeiling;
  const auto rate = sourceRate(*source);
  if (!rate) return unknownRateCeiling;
  const std::int64_t headRoom = *rate < 20'000'000 ? 2'000'000 : *rate / 10;
  return std::clamp(*rate + headRoom, lowestNative, highestNative);
}

JellyfinDeviceProfile profile(std::int64_t maxBitrate, JellyfinVideoAirPlayMode mode) {
  const bool native = mode == Mode::native;
  JellyfinDeviceProfile profile{.name = native ? "Tamsel AirPlay Native SDR" : "Tamsel AirPlay Compatibility",
                                .maxStreamingBitrate = maxBitrate,
                                .maxStaticBitrate = maxBitrate};
  profile.transcodingProfiles.push_back({.container = native ? "mp4" : "ts",
                                         .type = "Video",
                                         .videoCodec = native ? "h264,hevc" : "h264",
                                         .audioCodec = native ? "aac,ac3,eac3" : "aac",
                                         .protocol = "hls",
                                         .context = "Streaming",
                                         .maxAudioChannels = native ? "6" : "2",
                                         .minSegments = 1,
                                         .breakOnNonKeyFrames = false});
  if (native) profile.codecProfiles = nativeCodecProfiles();
  return profile;
}

std::expected<std::string, JellyfinVideoAirPlayError> url(std::string_view transcodingUrl, std::string_view server) {
  const auto invalid = std::unexpected(Error::invalidURL);
  // Raw non-ASCII text does not parse as a URL below, so ASCII spaces and controls are all to reject here.
  if (transcodingUrl.empty() ||
      std::ranges::any_of(transcodingUrl, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return invalid;
  }
  auto base = urls::parse_uri(server);
  if (!base) return invalid;
  const auto scheme = asciiLower(base->scheme());
  if ((scheme != "http" && scheme != "https") || base->encoded_host().empty() || base->has_userinfo() ||
      base->has_fragment() || base->has_query()) {
    return invalid;
  }
  auto address = urls::parse_uri_reference(transcodingUrl);
  if (!address || address->has_userinfo() || address->has_fragment()) return invalid;

  std::string_view basePath = base->encoded_path();
  while (basePath.ends_with('/')) basePath.remove_suffix(1);
  std::string candidate(transcodingUrl);
  const bool absolute = address->has_scheme() || address->has_authority();
  if (!absolute && transcodingUrl.starts_with('/') && !basePath.empty() && transcodingUrl != basePath &&
      !transcodingUrl.starts_with(std::string(basePath) + "/")) {
    candidate = std::string(basePath) + std::string(transcodingUrl);
  }
  const std::string baseText =
      std::string(server) + (server.ends_with('/') ? "" : "/");  // the views below point into it
  auto baseURL = urls::parse_uri(baseText);
  auto reference = urls::parse_uri_reference(candidate);
  if (!baseURL || !reference) return invalid;
  urls::url resolved;
  if (!urls::resolve(*baseURL, *reference, resolved)) return invalid;
  const std::string result(resolved.buffer());

  if (!sameOrigin(result, server) || resolved.has_userinfo() || resolved.has_fragment()) return invalid;
  if (!asciiLower(resolved.encoded_path()).ends_with(".m3u8")) return invalid;
  int authorisations = 0;
  bool usable = false;
  for (const auto& item : resolved.params()) {
    const auto name = asciiLower(item.key);
    if (name != "apikey" && name != "api_key") continue;
    ++authorisations;
    usable = item.has_value && !isBlank(item.value);
  }
  if (authorisations != 1 || !usable) return std::unexpected(Error::missingURLAuthorization);
  return result;
}

}  // namespace JellyfinVideoAirPlayPolicy

}  // namespace tamsel::player
