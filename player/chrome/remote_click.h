#pragma once
// RemoteClick: what a remote-control click in one direction does, for a host that receives such
// clicks: a seek, or a move of the scrub preview while the transport is up and a preview is under
// way or playback is paused. Seeks are always 10 s; a precise preview move is 1 s.
namespace tamsel::player::chrome {

struct RemoteClick {
  enum class Kind { seek, movePreview };
  Kind kind = Kind::seek;
  double seconds = 0;
  bool operator==(const RemoteClick&) const = default;

  static RemoteClick action(int sign, bool transportShown, bool previewing, bool wantsPlaying, bool precision) {
    const bool preview = transportShown && (previewing || !wantsPlaying);
    return {preview ? Kind::movePreview : Kind::seek, sign * (preview && precision ? 1.0 : 10.0)};
  }
};

}  // namespace tamsel::player::chrome
