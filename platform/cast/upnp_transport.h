#pragma once
// The control side of one MediaRenderer: its AVTransport actions (SetAVTransportURI, Play, Pause,
// Seek by REL_TIME, Stop, GetPositionInfo, GetTransportInfo) and RenderingControl's volume and mute,
// each a SOAP POST over the HTTP client with short time-outs and a bounded answer. Also the fetch of
// a device description. Instance 0 throughout: renderers of this kind have one.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/async.h"
#include "platform/cast/upnp_description.h"
#include "platform/cast/upnp_soap.h"
#include "platform/http/http_client.h"

namespace tamsel::platform::cast {

// "H:MM:SS" with optional fractions ("0:01:02.500"), as REL_TIME and durations are written; none
// for "NOT_IMPLEMENTED", an empty text or anything malformed.
std::optional<double> parseUpnpTime(std::string_view text);
// Seconds as "H:MM:SS.mmm" (negative and non-finite values as 0).
std::string formatUpnpTime(double seconds);

struct UpnpPosition {
  std::optional<double> position;  // RelTime
  std::optional<double> duration;  // TrackDuration
};

class UpnpTransport {
 public:
  // `http` must outlive the transport.
  UpnpTransport(HttpClient& http, RendererDescription renderer);
  const RendererDescription& renderer() const { return renderer_; }

  async::Async<std::expected<void, UpnpError>> setURI(const std::string& url, const std::string& title);
  async::Async<std::expected<void, UpnpError>> play(float rate);
  async::Async<std::expected<void, UpnpError>> pause();
  async::Async<std::expected<void, UpnpError>> stop();
  async::Async<std::expected<void, UpnpError>> seek(double seconds);
  async::Async<std::expected<UpnpPosition, UpnpError>> positionInfo();
  // CurrentTransportState: "STOPPED", "PLAYING", "TRANSITIONING", "PAUSED_PLAYBACK", "NO_MEDIA_PRESENT".
  async::Async<std::expected<std::string, UpnpError>> transportState();
  // Nothing is sent to a renderer without RenderingControl.
  async::Async<std::expected<void, UpnpError>> setVolume(float volume);
  async::Async<std::expected<void, UpnpError>> setMuted(bool muted);

  // One action's out arguments.
  async::Async<std::expected<std::map<std::string, std::string>, UpnpError>> call(const UpnpService& service,
                                                                                   std::string action,
                                                                                   SoapArguments arguments);

 private:
  HttpClient& http_;
  RendererDescription renderer_;
};

// The description at `location`, read and checked.
async::Async<std::expected<RendererDescription, UpnpError>> fetchRendererDescription(HttpClient& http, UpnpURL location);

// The DIDL-Lite item SetAVTransportURI carries: the title and its address as an HLS resource.
std::string didlMetadata(std::string_view url, std::string_view title);

}  // namespace tamsel::platform::cast
