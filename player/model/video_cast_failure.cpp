#include "player/model/video_cast_failure.h"

namespace tamsel::player {

namespace {
constexpr const char* otherText = "Could not prepare native video playback.";
}  // namespace

std::optional<std::string> videoAirPlayFailureText(const VideoCastFailure& failure) {
  struct Text {
    std::optional<std::string> operator()(const platform::async::CancellationError&) const { return std::nullopt; }
    std::optional<std::string> operator()(VideoAirPlaySession::Failure each) const {
      return std::string(VideoAirPlaySession::description(each));
    }
    std::optional<std::string> operator()(const LocalAirPlayRepackagerFailure& each) const {
      std::string text = each.description();
      return text.empty() ? std::string(otherText) : text;
    }
    std::optional<std::string> operator()(LocalVideoAirPlay::Failure each) const {
      return std::string(LocalVideoAirPlay::description(each));
    }
    std::optional<std::string> operator()(JellyfinVideoAirPlayError each) const {
      return std::string(errorDescription(each));
    }
    std::optional<std::string> operator()(const OtherVideoCastFailure&) const { return std::string(otherText); }
  };
  return std::visit(Text{}, failure);
}

}  // namespace tamsel::player
