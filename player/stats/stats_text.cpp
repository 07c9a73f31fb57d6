#include "player/stats/stats_text.h"

#include <cmath>

#include "player/stats/stats_format.h"

namespace tamsel::player {
namespace {

const StreamInfo* streamAt(const StatsSample& sample, std::optional<int> index) {
  if (!index) return nullptr;
  for (const auto& stream : sample.streams)
    if (stream.index == *index) return &stream;
  return nullptr;
}

std::string channels(const StreamInfo& info) {
  return info.details.channelLayout.value_or(std::to_string(info.channels) + " ch");
}

}  // namespace

std::string StatsText::clock(double seconds) {
  if (std::isnan(seconds) || seconds < 0) seconds = 0;
  if (!(seconds < 9.2e18)) return "—";
  const auto s = static_cast<long long>(seconds);
  if (s < 3600) return cFormat("%lld:%02lld", s / 60, s % 60);
  return cFormat("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

std::string StatsText::fps(double rate) {
  return std::fabs(rate - std::round(rate)) < 0.001 ? cFormat("%.0f", rate) : cFormat("%.3f", rate);
}

std::string StatsText::dimensions(const StreamInfo& info) {
  std::string text = std::to_string(info.width) + "×" + std::to_string(info.height);
  const double shown = std::round(info.sampleAspect * info.width);  // halves away from zero
  if (std::isfinite(shown) && std::fabs(shown) < 9e15 && static_cast<long long>(shown) != info.width)
    text += " → " + std::to_string(static_cast<long long>(shown)) + "×" + std::to_string(info.height);
  return text;
}

std::optional<double> StatsText::videoFPS(const StatsSample& sample) {
  const auto* stream = streamAt(sample, sample.videoStream);
  if (stream == nullptr) return std::nullopt;
  return stream->details.frameRate;
}

std::string StatsText::streamLine(const StreamInfo& info) {
  const auto& d = info.details;
  std::vector<std::string> parts;
  std::string codec = info.codec;
  if (d.profile) codec += " " + *d.profile;
  if (d.level) codec += " @ L" + std::to_string(*d.level);
  parts.push_back(codec);
  if (info.kind == StreamInfo::Kind::audio) {
    parts.push_back(channels(info));
    parts.push_back(std::to_string(info.sampleRate) + " Hz");
  } else if (info.kind == StreamInfo::Kind::video) {
    parts.push_back(dimensions(info));
    if (d.frameRate) {
      std::string rate = fps(*d.frameRate) + " fps";
      if (d.frameRateFraction) rate += " (" + *d.frameRateFraction + ")";
      parts.push_back(rate);
    }
    std::vector<std::string> depth;
    if (d.pixelFormat) depth.push_back(*d.pixelFormat);
    if (d.bitDepth) depth.push_back(std::to_string(*d.bitDepth) + "-bit");
    parts.push_back(joinPresent(depth, " "));
    if (d.dolbyVision) {
      parts.push_back(d.dolbyVision->sourceDescription());
    } else {
      std::vector<std::string> colour;
      for (const auto* part : {&d.dynamicRange, &d.colorPrimaries, &d.colorTransfer, &d.colorSpace, &d.colorRange})
        if (*part) colour.push_back(**part);
      parts.push_back(joinPresent(colour, " / "));
    }
    if (d.dolbyVision) parts.emplace_back(DolbyVisionMetadata::renderingDiagnostic);
  }
  if (d.bitRate) parts.push_back(cFormat("%.0f kb/s", static_cast<double>(*d.bitRate) / 1000));
  std::vector<std::string> labels;
  // A picture's language is rarely tagged and matters little: only a known one is said.
  if (info.kind != StreamInfo::Kind::video || language(info.language) != "Unknown") labels.push_back(language(info.language));
  if (info.isDefault) labels.emplace_back("default");
  if (info.isOriginal) labels.emplace_back("original");
  if (info.isDub) labels.emplace_back("dub");
  if (info.isCommentary) labels.emplace_back("commentary");
  if (info.title) labels.push_back("“" + *info.title + "”");
  parts.push_back(joinPresent(labels, " "));
  return joinPresent(parts, " · ");
}

std::optional<std::string> StatsText::containerName(const StatsSample& sample) {
  if (sample.formatLongName && !sample.formatLongName->empty()) return sample.formatLongName;
  if (!sample.formatName || sample.formatName->empty()) return std::nullopt;
  return sample.formatName->substr(0, sample.formatName->find(','));
}

std::string StatsText::bytes(std::int64_t count) {
  const double n = static_cast<double>(count);
  if (count < 1000) return std::to_string(count) + (count == 1 ? " byte" : " bytes");
  // Each unit up to where its rounding would print 1000 of it.
  if (n < 999.5e3) return cFormat("%.0f KB", n / 1e3);
  if (n < 999.5e6) return cFormat(n < 99.95e6 ? "%.1f MB" : "%.0f MB", n / 1e6);
  return cFormat("%.2f GB", n / 1e9);
}

std::string StatsText::language(const std::optional<std::string>& tag) {
  if (!tag || tag->empty() || *tag == "und") return "Unknown";
  return *tag;
}

std::optional<std::string> StatsText::identityLine(const StatsSample& sample) {
  std::vector<std::string> parts;
  parts.push_back(sample.delivery);
  if (const auto* video = streamAt(sample, sample.videoStream)) {
    std::vector<std::string> line{video->codec, dimensions(*video)};
    if (video->details.frameRate) line.push_back(fps(*video->details.frameRate));
    parts.push_back(joinPresent(line, " · "));
  }
  if (sample.videoPath) parts.push_back(*sample.videoPath);
  if (const auto* audio = streamAt(sample, sample.audioStream)) {
    std::vector<std::string> line{audio->codec, channels(*audio)};
    if (audio->language) line.push_back(*audio->language);
    parts.push_back(joinPresent(line, " "));
  }
  auto text = joinPresent(parts, " · ");
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace tamsel::player
