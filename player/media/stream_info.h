#pragma once
// The FFmpeg-free description of a title's streams and chapters. Lives in player/media because the
// session's memory (track choice, server subtitles, title choices) reads it below the engine, which
// fills it from FFmpeg.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tamsel::player {

// A Dolby Vision decoder configuration record, one byte per field.
struct DolbyVisionConfiguration {
  std::uint8_t versionMajor = 0;
  std::uint8_t versionMinor = 0;
  std::uint8_t profile = 0;
  std::uint8_t level = 0;
  bool rpuPresent = false;
  bool enhancementLayerPresent = false;
  bool baseLayerPresent = false;
  std::uint8_t baseLayerCompatibilityID = 0;
  std::uint8_t metadataCompression = 0;
  bool operator==(const DolbyVisionConfiguration&) const = default;
};

// A well-formed record, or one present but unusable with the reason.
struct DolbyVisionMetadata {
  struct Malformed {
    std::string reason;
    bool operator==(const Malformed&) const = default;
  };
  std::variant<DolbyVisionConfiguration, Malformed> value;
  bool operator==(const DolbyVisionMetadata&) const = default;

  // "source Dolby Vision P8 L6 v1.0 RPU=1 EL=0 BL=1 compat=1 compression=0", with
  // " (unrecognized version)" and " (unrecognized profile)" where they apply.
  std::string sourceDescription() const;
  static constexpr std::string_view renderingDiagnostic =
      "DV rendering not verified; configuration not explicitly forwarded by Tamsel's sample-buffer video path";
};

// Every field absent means nothing is known.
struct StreamDetails {
  std::optional<std::string> profile{};
  std::optional<int> level{};
  std::optional<double> frameRate{};
  std::optional<std::string> frameRateFraction{};
  std::optional<std::string> pixelFormat{};
  std::optional<int> bitDepth{};
  std::optional<std::string> colorPrimaries{};
  std::optional<std::string> colorTransfer{};
  std::optional<std::string> colorSpace{};
  std::optional<std::string> colorRange{};
  std::optional<std::string> dynamicRange{};
  std::optional<DolbyVisionMetadata> dolbyVision{};
  std::optional<std::int64_t> bitRate{};
  std::optional<std::string> channelLayout{};
  bool operator==(const StreamDetails&) const = default;
};

struct StreamInfo {
  enum class Kind { video, audio, subtitle, other };

  int index = 0;
  Kind kind = Kind::other;
  std::string codec{};
  std::optional<std::string> language{};
  std::optional<std::string> title{};
  bool isDefault = false;
  bool isOriginal = false;
  bool isDub = false;
  // Commentaries and also audio descriptions: neither is main dialogue.
  bool isCommentary = false;
  bool isAudioDescription = false;
  int channels = 0;
  int sampleRate = 0;
  int width = 0;
  int height = 0;
  double sampleAspect = 1.0;
  StreamDetails details{};
  bool operator==(const StreamInfo&) const = default;

  // The width an anamorphic picture is shown at: width × sampleAspect, halves away from zero.
  int displayWidth() const;
};

struct Chapter {
  double start = 0;  // seconds from the container start, never negative
  std::optional<std::string> title{};
  bool operator==(const Chapter&) const = default;
};

}  // namespace tamsel::player
