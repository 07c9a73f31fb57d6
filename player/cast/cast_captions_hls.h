#pragma once
// On Linux: serves a media server's HLS to a UPnP renderer with a WebVTT caption rendition made on this machine.
// AirPlayCaptionHLS: the generated caption rendition's transport. The origin master playlist is
// rewritten (a fixed subset of HLS master syntax, everything else refused) into a copy whose
// renditions and variants point back to the origin with absolute URLs and whose variants all use
// one added WebVTT rendition; the copy, the subtitle playlist and the segments (made on request by
// an AirPlayCaptionDemand) are served from a LocalAirPlayHTTPServer. Every request is logged
// through the diagnostics; no URL ever is (origin URLs may carry `api_key`).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/async/async.h"
#include "platform/async/cancellation.h"
#include "platform/os/clock.h"
#include "player/cast/cast_captions_demand.h"
#include "player/cast/cast_captions_diagnostics.h"
#include "player/cast/webvtt_segment_plan.h"
#include "player/cast/cast_http_server.h"

namespace tamsel::player {

class AirPlayCaptionHLS {
 public:
  enum class Failure { unsupportedMaster, invalidMetadata, unavailableResource };
  static std::string_view description(Failure) { return "Cast captions are unavailable for this source."; }
  using StartError = std::variant<Failure, AirPlaySubtitleFailure, LocalAirPlayHTTPServer::Failure>;

  static constexpr std::string_view generatedGroup = "\"tamsel-generated\"";

  struct StartRequest {
    std::string master;
    std::string baseURL;
    std::string language;
    std::string displayName;
    std::shared_ptr<AirPlayCaptionDemand> demand;
    AirPlaySubtitleSegmentPlan plan;  // the rendition's timing
    double requestTimeout = 120;
    bool loopbackForTesting = false;  // binds to 127.0.0.1 and names it in the URL
    std::shared_ptr<AirPlayCaptionDiagnostics> diagnostics;
  };
  // Rewrites, builds the subtitle playlist, then listens; a failed start leaves nothing running.
  static std::expected<std::unique_ptr<AirPlayCaptionHLS>, StartError> start(StartRequest request,
                                                                              platform::Clock& clock);

  // All or nothing: the rewritten master, or invalidMetadata (arguments) / unsupportedMaster.
  static std::expected<std::string, Failure> rewriteMaster(std::string_view master, std::string_view baseURL,
                                                           std::string_view language, std::string_view displayName);

  // Stops the server at once; the demand is stopped on its own executor, detached.
  ~AirPlayCaptionHLS();
  const std::string& url() const { return server_->url(); }
  // Stops the server (listener and connections), then the demand.
  platform::async::Async<void> stop();

 private:
  AirPlayCaptionHLS(std::unique_ptr<LocalAirPlayHTTPServer> server, std::shared_ptr<AirPlayCaptionDemand> demand)
      : server_(std::move(server)), demand_(std::move(demand)) {}
  std::unique_ptr<LocalAirPlayHTTPServer> server_;
  std::shared_ptr<AirPlayCaptionDemand> demand_;
  bool demandStopped_ = false;
};

}  // namespace tamsel::player
