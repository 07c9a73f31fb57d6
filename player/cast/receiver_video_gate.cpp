#include "player/cast/receiver_video_gate.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "player/cast/hevc_parameter_sets.h"
#include "player/playback/stream_description.h"

namespace tamsel::player {

namespace {

using Failure = LocalAirPlayRepackagerFailure;
constexpr std::int32_t unknownProfile = -99;
constexpr std::array<std::int32_t, 5> h264Profiles{66, 578, 77, 88, 100};
constexpr std::array<std::int32_t, 2> hevcProfiles{1, 2};

using hevc::be16;

// Walks `count` length-prefixed NAL units from `at`; false when one is empty or does not fit.
bool walkUnits(std::span<const std::uint8_t> bytes, std::size_t& at, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (at + 2 > bytes.size()) return false;
    const std::size_t length = be16(bytes, at);
    if (length == 0 || at + 2 + length > bytes.size()) return false;
    at += 2 + length;
  }
  return true;
}

std::optional<LocalAirPlayVideoGate::Header> avcHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= 11) return std::nullopt;
  const std::size_t sequenceSets = bytes[5] & 0x1f;
  const std::size_t firstLength = be16(bytes, 6);
  if (sequenceSets < 1 || firstLength <= 3 || firstLength > bytes.size() - 8) return std::nullopt;
  if ((bytes[8] & 0x1f) != 7 || bytes[9] != bytes[1] || bytes[11] != bytes[3]) return std::nullopt;
  std::size_t at = 6;
  if (!walkUnits(bytes, at, sequenceSets) || at >= bytes.size()) return std::nullopt;
  const std::size_t pictureSets = bytes[at++];
  if (pictureSets < 1 || !walkUnits(bytes, at, pictureSets)) return std::nullopt;
  const std::int32_t profile = bytes[1];
  if (profile == 66) return LocalAirPlayVideoGate::Header{(bytes[10] & 0x40) != 0 ? 578 : 66, 1, 8};
  if (profile != 100) return LocalAirPlayVideoGate::Header{profile, 1, 8};
  const std::size_t rest = bytes.size() - at;
  if (rest == 0) return LocalAirPlayVideoGate::Header{100, 1, 8};
  if (rest < 4) return std::nullopt;
  return LocalAirPlayVideoGate::Header{100, bytes[at] & 3, 8 + std::max(bytes[at + 1] & 7, bytes[at + 2] & 7)};
}

std::optional<LocalAirPlayVideoGate::Header> hevcHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= 22 || bytes[22] < 1) return std::nullopt;
  bool sequenceSet = false, pictureSet = false;
  std::size_t at = 23;
  for (std::size_t array = 0; array < bytes[22]; ++array) {
    if (at + 3 > bytes.size()) return std::nullopt;
    const std::uint8_t type = bytes[at] & 0x3f;
    const std::size_t units = be16(bytes, at + 1);
    at += 3;
    for (std::size_t unit = 0; unit < units; ++unit) {
      if (at + 2 > bytes.size()) return std::nullopt;
      const std::size_t length = be16(bytes, at);
      if (length <= 1 || at + 2 + length > bytes.size()) return std::nullopt;
      const std::uint8_t unitType = (bytes[at + 2] >> 1) & 0x3f;
      if (unitType != type) return std::nullopt;
      sequenceSet = sequenceSet || unitType == 33;
      pictureSet = pictureSet || unitType == 34;
      at += 2 + length;
    }
  }
  if (!sequenceSet || !pictureSet || at != bytes.size()) return std::nullopt;
  return LocalAirPlayVideoGate::Header{bytes[1] & 0x1f, bytes[16] & 3, 8 + std::max(bytes[17] & 7, bytes[18] & 7)};
}

const AVPixFmtDescriptor* descriptorOf(std::int32_t format) {
  return av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
}

std::expected<void, Failure> checkDolbyVision(const LocalCastVideoParameters& parameters, bool h264) {
  if (!parameters.dolbyVision) return {};
  const auto* record = std::get_if<DolbyVisionConfiguration>(&parameters.dolbyVision->value);
  auto refuse = [](std::string detail) { return std::unexpected(Failure::unsupportedDolbyVision(std::move(detail))); };
  if (record == nullptr) return refuse("malformed decoder configuration");
  if (h264) return refuse("requires HEVC");
  const DolbyVisionConfiguration& dv = *record;
  if (dv.versionMajor != 1 || dv.versionMinor != 0) {
    return refuse("version " + std::to_string(dv.versionMajor) + "." + std::to_string(dv.versionMinor));
  }
  if (dv.profile != 8) return refuse("profile " + std::to_string(dv.profile));
  if (dv.baseLayerCompatibilityID != 1) return refuse("compatibility ID " + std::to_string(dv.baseLayerCompatibilityID));
  if (!dv.rpuPresent || dv.enhancementLayerPresent || !dv.baseLayerPresent) return refuse("requires BL=1 RPU=1 EL=0");
  if (dv.metadataCompression != 0) return refuse("metadata compression " + std::to_string(dv.metadataCompression));
  if (dv.level < 1 || dv.level > 13) return refuse("level " + std::to_string(dv.level));
  const auto header = LocalAirPlayVideoGate::configuration(parameters, false);
  if (header && !(header->profile == 2 && header->chromaFormat == 1 && header->bitDepth == 10)) {
    return refuse("requires a Main 10 4:2:0 10-bit configuration");
  }
  if (parameters.pixelFormat != -1) {
    const AVPixFmtDescriptor* descriptor = descriptorOf(parameters.pixelFormat);
    if (descriptor == nullptr || descriptor->comp[0].depth != 10) return refuse("requires a 10-bit base layer");
  }
  const bool main10 = parameters.profile == 2 || (parameters.profile == unknownProfile && header && header->profile == 2);
  if (!main10 || parameters.colorPrimaries != 9 || parameters.colorTransfer != 16 || parameters.colorSpace != 9) {
    return refuse("requires Main 10 BT.2020 non-constant-luminance PQ base layer");
  }
  return {};
}

}  // namespace

LocalCastVideoParameters LocalCastVideoParameters::of(const AVStream& stream) {
  const AVCodecParameters& codec = *stream.codecpar;
  LocalCastVideoParameters parameters;
  parameters.codecId = codec.codec_id;
  parameters.profile = codec.profile;
  parameters.width = codec.width;
  parameters.height = codec.height;
  parameters.pixelFormat = codec.format;
  parameters.colorPrimaries = codec.color_primaries;
  parameters.colorTransfer = codec.color_trc;
  parameters.colorSpace = codec.color_space;
  if (codec.extradata != nullptr && codec.extradata_size > 0) {
    parameters.extradata.assign(codec.extradata, codec.extradata + codec.extradata_size);
  }
  parameters.dolbyVision = readDolbyVision(stream);
  return parameters;
}

std::optional<LocalAirPlayVideoGate::Header> LocalAirPlayVideoGate::configuration(
    const LocalCastVideoParameters& parameters, bool h264) {
  const std::span<const std::uint8_t> bytes(parameters.extradata);
  if (bytes.empty() || bytes.size() > 1048576 || bytes[0] != 1) return std::nullopt;
  return h264 ? avcHeader(bytes) : hevcHeader(bytes);
}

std::expected<void, LocalAirPlayVideoGate::Failure> LocalAirPlayVideoGate::validate(
    const LocalCastVideoParameters& parameters) {
  const bool h264 = parameters.codecId == AV_CODEC_ID_H264;
  if (!h264 && parameters.codecId != AV_CODEC_ID_HEVC) return std::unexpected(Failure::unsupportedCodec(parameters.codecId));
  if (auto checked = checkDolbyVision(parameters, h264); !checked) return checked;
  if (parameters.width < 1 || parameters.height < 1) {
    return std::unexpected(Failure::invalidDimensions(parameters.width, parameters.height));
  }
  const std::span<const std::int32_t> accepted = h264 ? std::span<const std::int32_t>(h264Profiles)
                                                      : std::span<const std::int32_t>(hevcProfiles);
  auto acceptedProfile = [&](std::int32_t profile) {
    return std::find(accepted.begin(), accepted.end(), profile) != accepted.end();
  };
  const auto header = configuration(parameters, h264);
  const std::int32_t profile = parameters.profile == unknownProfile && header ? header->profile : parameters.profile;
  if (!acceptedProfile(profile)) return std::unexpected(Failure::unsupportedProfile(parameters.codecId, profile));
  if (header) {
    if (!acceptedProfile(header->profile)) {
      return std::unexpected(Failure::unsupportedProfile(parameters.codecId, header->profile));
    }
    if (header->chromaFormat != 1 || header->bitDepth > (h264 ? 8 : 10)) {
      return std::unexpected(Failure::unsupportedPixelFormat(parameters.pixelFormat));
    }
  }
  if (parameters.pixelFormat != -1) {
    const AVPixFmtDescriptor* descriptor = descriptorOf(parameters.pixelFormat);
    const int depth = descriptor != nullptr ? descriptor->comp[0].depth : 0;
    const bool fits = descriptor != nullptr && descriptor->nb_components == 3 && descriptor->log2_chroma_w == 1 &&
                      descriptor->log2_chroma_h == 1 && (depth == 8 || (!h264 && depth == 10));
    if (!fits) return std::unexpected(Failure::unsupportedPixelFormat(parameters.pixelFormat));
  }
  return {};
}

}  // namespace tamsel::player
