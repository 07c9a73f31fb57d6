#include "player/playback/stream_description.h"

#include <string>

#include "player/playback/ffmpeg_compat.h"
#include "player/playback/ffmpeg_fields.h"
#include "player/session/audio_policy.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tamsel::player {
namespace {

std::optional<std::string> metadata(const AVStream& stream, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(stream.metadata, key, nullptr, 0);
  if (entry == nullptr || entry->value == nullptr) return std::nullopt;
  return std::string(entry->value);
}

std::optional<std::string> named(const char* name) {
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

StreamInfo::Kind kindOf(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return StreamInfo::Kind::video;
    case AVMEDIA_TYPE_AUDIO: return StreamInfo::Kind::audio;
    case AVMEDIA_TYPE_SUBTITLE: return StreamInfo::Kind::subtitle;
    default: return StreamInfo::Kind::other;
  }
}

void describeVideo(const AVStream& stream, const AVCodecParameters& parameters, StreamDetails& details) {
  AVRational rate = stream.avg_frame_rate;
  if (rate.num < 1) rate = stream.r_frame_rate;
  if (rate.num >= 1 && rate.den >= 1) {
    details.frameRate = static_cast<double>(rate.num) / rate.den;
    details.frameRateFraction = std::to_string(rate.num) + "/" + std::to_string(rate.den);
  }
  const auto format = checkedField<AVPixelFormat>(parameters.format, AV_PIX_FMT_NB);
  if (format) details.pixelFormat = named(av_get_pix_fmt_name(*format));
  if (parameters.bits_per_raw_sample >= 1) {
    details.bitDepth = parameters.bits_per_raw_sample;
  } else if (const AVPixFmtDescriptor* descriptor = format ? av_pix_fmt_desc_get(*format) : nullptr;
             descriptor != nullptr && descriptor->nb_components > 0) {
    details.bitDepth = descriptor->comp[0].depth;
  }
  const auto primaries = checkedField(parameters.color_primaries, AVCOL_PRI_NB);
  const auto transfer = checkedField(parameters.color_trc, AVCOL_TRC_NB);
  const auto space = checkedField(parameters.color_space, AVCOL_SPC_NB);
  const auto range = checkedField(parameters.color_range, AVCOL_RANGE_NB);
  if (primaries && *primaries != AVCOL_PRI_UNSPECIFIED) details.colorPrimaries = named(av_color_primaries_name(*primaries));
  if (transfer && *transfer != AVCOL_TRC_UNSPECIFIED) details.colorTransfer = named(av_color_transfer_name(*transfer));
  if (space && *space != AVCOL_SPC_UNSPECIFIED) details.colorSpace = named(av_color_space_name(*space));
  if (range && *range != AVCOL_RANGE_UNSPECIFIED) details.colorRange = named(av_color_range_name(*range));
  details.dolbyVision = readDolbyVision(stream);
  if (details.dolbyVision) {
    details.dynamicRange = "Dolby Vision (source configuration)";
  } else if (transfer == AVCOL_TRC_SMPTE2084) {
    details.dynamicRange = "HDR10";
  } else if (transfer == AVCOL_TRC_ARIB_STD_B67) {
    details.dynamicRange = "HLG";
  } else {
    details.dynamicRange = "SDR";
  }
}

}  // namespace

std::optional<DolbyVisionMetadata> dolbyVisionFromRecord(bool present, std::span<const std::uint8_t> bytes) {
  if (!present) return std::nullopt;
  using Malformed = DolbyVisionMetadata::Malformed;
  if (bytes.data() == nullptr) return DolbyVisionMetadata{Malformed{"missing data"}};
  if (bytes.size() < 9)
    return DolbyVisionMetadata{Malformed{"short record: " + std::to_string(bytes.size()) + " bytes, need 9"}};
  if (bytes[4] > 1 || bytes[5] > 1 || bytes[6] > 1)
    return DolbyVisionMetadata{Malformed{"invalid flags: RPU=" + std::to_string(bytes[4]) + " EL=" +
                                         std::to_string(bytes[5]) + " BL=" + std::to_string(bytes[6])}};
  return DolbyVisionMetadata{DolbyVisionConfiguration{
      .versionMajor = bytes[0],
      .versionMinor = bytes[1],
      .profile = bytes[2],
      .level = bytes[3],
      .rpuPresent = bytes[4] == 1,
      .enhancementLayerPresent = bytes[5] == 1,
      .baseLayerPresent = bytes[6] == 1,
      .baseLayerCompatibilityID = bytes[7],
      .metadataCompression = bytes[8],
  }};
}

std::optional<DolbyVisionMetadata> readDolbyVision(const AVStream& stream) {
  const ffmpeg::SideData record = ffmpeg::streamSideData(stream, AV_PKT_DATA_DOVI_CONF);
  return dolbyVisionFromRecord(record.present, record.bytes);
}

StreamInfo describeStream(const AVStream& stream) {
  const AVCodecParameters& parameters = *stream.codecpar;
  StreamInfo info;
  info.index = stream.index;
  info.kind = kindOf(parameters.codec_type);
  info.codec = avcodec_get_name(parameters.codec_id);
  info.language = metadata(stream, "language");
  info.title = metadata(stream, "title");
  const int disposition = stream.disposition;
  info.isDefault = (disposition & AV_DISPOSITION_DEFAULT) != 0;
  info.isOriginal = (disposition & AV_DISPOSITION_ORIGINAL) != 0;
  info.isDub = (disposition & AV_DISPOSITION_DUB) != 0;
  const bool audio = info.kind == StreamInfo::Kind::audio;
  const bool impaired = (disposition & AV_DISPOSITION_VISUAL_IMPAIRED) != 0;
  const bool describedByTitle = audio && AudioPolicy::isDescription(info.title);
  info.isCommentary = (disposition & AV_DISPOSITION_COMMENT) != 0 || impaired ||
                      (audio && (AudioPolicy::isCommentary(info.title) || describedByTitle));
  info.isAudioDescription = audio && (impaired || describedByTitle);
  info.channels = parameters.ch_layout.nb_channels;
  info.sampleRate = parameters.sample_rate;
  info.width = parameters.width;
  info.height = parameters.height;
  const AVRational aspect = parameters.sample_aspect_ratio;
  info.sampleAspect = aspect.num >= 1 && aspect.den >= 1 ? static_cast<double>(aspect.num) / aspect.den : 1.0;

  StreamDetails& details = info.details;
  if (parameters.profile != ffmpeg::profileUnknown)
    details.profile = named(avcodec_profile_name(parameters.codec_id, parameters.profile));
  if (parameters.level >= 1) details.level = parameters.level;
  if (parameters.bit_rate >= 1) details.bitRate = parameters.bit_rate;
  if (info.kind == StreamInfo::Kind::video) describeVideo(stream, parameters, details);
  if (audio) {
    char layout[64] = {};
    if (av_channel_layout_describe(&parameters.ch_layout, layout, sizeof layout) >= 1) details.channelLayout = layout;
  }
  return info;
}

}  // namespace tamsel::player
