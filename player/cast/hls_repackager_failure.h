#pragma once
// On Linux: the one error of repackaging a local title as HLS for a UPnP renderer, with its user-facing text.
// The one error of the local repackaging road (a local file copied into HLS for a cast receiver),
// with the text the player shows for each case, and the mapping of any other error onto it.
#include <cstdint>
#include <string>
#include <variant>

#include "platform/async/cancellation.h"

namespace tamsel::player {

struct LocalAirPlayRepackagerFailure {
  enum class Kind {
    unsupportedCodec,        // first: codec id
    unsupportedProfile,      // first: codec id, second: profile
    invalidDimensions,       // first: width, second: height
    unsupportedPixelFormat,  // first: pixel format id
    unsupportedDolbyVision,  // detail
    unsupportedConfiguration,  // detail
    unsupportedVideo,
    unavailableIndex,
    resourceLimit,
    cancelled,
    invalidSegment,
    failed,
    dolbyVision,
    unavailableFrameRate,
    incompatibleFragment,
  };
  Kind kind = Kind::failed;
  std::int32_t first = 0;
  std::int32_t second = 0;
  std::string detail;
  bool operator==(const LocalAirPlayRepackagerFailure&) const = default;

  static LocalAirPlayRepackagerFailure of(Kind kind) { return {kind, 0, 0, {}}; }
  static LocalAirPlayRepackagerFailure unsupportedCodec(std::int32_t codec) { return {Kind::unsupportedCodec, codec, 0, {}}; }
  static LocalAirPlayRepackagerFailure unsupportedProfile(std::int32_t codec, std::int32_t profile) {
    return {Kind::unsupportedProfile, codec, profile, {}};
  }
  static LocalAirPlayRepackagerFailure invalidDimensions(std::int32_t width, std::int32_t height) {
    return {Kind::invalidDimensions, width, height, {}};
  }
  static LocalAirPlayRepackagerFailure unsupportedPixelFormat(std::int32_t format) {
    return {Kind::unsupportedPixelFormat, format, 0, {}};
  }
  static LocalAirPlayRepackagerFailure unsupportedDolbyVision(std::string detail) {
    return {Kind::unsupportedDolbyVision, 0, 0, std::move(detail)};
  }
  static LocalAirPlayRepackagerFailure unsupportedConfiguration(std::string detail) {
    return {Kind::unsupportedConfiguration, 0, 0, std::move(detail)};
  }

  // The player's text for the case.
  std::string description() const;
};

// A failure stays as it is, a cancellation of the calling task becomes `cancelled`, any other error
// `failed`.
inline LocalAirPlayRepackagerFailure sanitizedRepackagerError(const LocalAirPlayRepackagerFailure& failure) {
  return failure;
}
inline LocalAirPlayRepackagerFailure sanitizedRepackagerError(const platform::async::CancellationError&) {
  return LocalAirPlayRepackagerFailure::of(LocalAirPlayRepackagerFailure::Kind::cancelled);
}
template <class... Errors>
LocalAirPlayRepackagerFailure sanitizedRepackagerError(const std::variant<Errors...>& error) {
  return std::visit([](const auto& each) { return sanitizedRepackagerError(each); }, error);
}
template <class Error>
LocalAirPlayRepackagerFailure sanitizedRepackagerError(const Error&) {
  return LocalAirPlayRepackagerFailure::of(LocalAirPlayRepackagerFailure::Kind::failed);
}

}  // namespace tamsel::player
