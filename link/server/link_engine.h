#pragma once
// What the protocol server needs of the speech engine (the link engine implements it over the
// application's engine), and what it reports about device peers to the link service. Operations
// that may fail give the error's text; mods give a ProtocolError that travels to the client as is.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include "engine/captions/caption_engine.h"
#include "engine/captions/tamsel_stats.h"
#include "link/transport/endpoint_id.h"
#include "platform/async/async.h"
#include "protocol/service/mods_listing.h"
#include "protocol/service/status.h"
#include "protocol/wire/protocol_error.h"

namespace tamsel::link {

template <class T>
using EngineResult = std::expected<T, std::string>;  // the error's text

struct LiveFeed {
  std::string text;                         // the session's current transcript
  std::optional<std::int64_t> decodes;      // relayed as liveProgress.decode
  std::optional<std::int64_t> audioSamples;  // relayed as liveProgress.audioThroughSample
  std::optional<std::int64_t> frozenUTF16;  // leading UTF-16 units the session no longer revises
  bool operator==(const LiveFeed&) const = default;
};

// One live engine session; its calls come one after another from one live run.
class MacLinkEngineSession {
 public:
  virtual ~MacLinkEngineSession() = default;
  virtual platform::async::Async<EngineResult<std::string>> feed(std::vector<float> samples) = 0;
  // Default: feed's text without counters.
  virtual platform::async::Async<EngineResult<LiveFeed>> feedUpdate(std::vector<float> samples);
  virtual platform::async::Async<EngineResult<std::string>> finish() = 0;
  virtual platform::async::Async<void> abandon() = 0;
};

class MacLinkEngine {
 public:
  virtual ~MacLinkEngine() = default;
  virtual platform::async::Async<EngineResult<std::shared_ptr<MacLinkEngineSession>>> openSession(
      std::optional<std::string> language) = 0;
  // Default: openSession(language), the description ignored.
  virtual platform::async::Async<EngineResult<std::shared_ptr<MacLinkEngineSession>>> openSession(
      std::optional<std::string> language, std::string client);
  virtual bool offersMods() const { return false; }
  // Default: unavailable "this engine has no mods".
  virtual platform::async::Async<std::expected<protocol::ModsListing, protocol::ProtocolError>> mods();
  virtual platform::async::Async<std::expected<protocol::ModsListing, protocol::ProtocolError>> chooseMod(
      std::optional<std::string> id);
  // Default: none.
  virtual platform::async::Async<std::optional<engine::TamselStats>> stats();
  // Default: ready, no pack, not dictating.
  virtual platform::async::Async<protocol::Status> status();
  // The captioner of one caption window: language codes as the client sent them, the source absent
  // for detection. Default: "this engine has no captioners".
  virtual platform::async::Async<EngineResult<std::shared_ptr<engine::ReportingCaptionEngine>>> captioner(
      std::optional<std::string> sourceLanguage, std::vector<std::string> targets, engine::CaptionEngineKind engine,
      std::optional<std::map<std::string, std::string>> streamingSettings);
};

struct MacLinkSessionStats {
  double audioSeconds = 0;
  std::int64_t feeds = 0;
  double feedSecondsTotal = 0;
  double feedSecondsMax = 0;
  std::int64_t transcripts = 0;
  double finishSeconds = 0;
  std::int64_t finalCharacters = 0;
  std::string outcome = "open";
  // "outcome=finished audio_s=1.50 feeds=3 feed_ms_mean=2.0 feed_ms_max=3.1 transcripts=2 finish_ms=4.0 final_chars=11"
  std::string description() const;
  bool operator==(const MacLinkSessionStats&) const = default;
};

// Emitted for device peers only.
struct MacLinkEvent {
  struct LinkOpened {
    EndpointID endpoint;
    std::string deviceName;
    std::string path;
    bool operator==(const LinkOpened&) const = default;
  };
  struct LinkClosed {
    EndpointID endpoint;
    std::string reason;
    bool operator==(const LinkClosed&) const = default;
  };
  struct SessionStarted {
    EndpointID endpoint;
    bool operator==(const SessionStarted&) const = default;
  };
  struct SessionEnded {
    EndpointID endpoint;
    MacLinkSessionStats stats;
    bool operator==(const SessionEnded&) const = default;
  };
  std::variant<LinkOpened, LinkClosed, SessionStarted, SessionEnded> value;
  bool operator==(const MacLinkEvent&) const = default;
};

}  // namespace tamsel::link
