#pragma once
// ServerMessage: what a server sends to its client. The same externally tagged form as
// ClientMessage; each case is a nested struct with `name` and its payload fields(). Adding a case
// is adding its struct to Cases in declaration order. Stream messages carry their StreamID as
// "_0" or inside their record; answers carry the request's RequestID as "_0".
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/one_of.h"
#include "protocol/input_link/tamsel_to_input.h"
#include "protocol/service/caption_segment.h"
#include "protocol/service/caption_window_report.h"
#include "protocol/service/job_snapshot.h"
#include "protocol/service/live_stream.h"
#include "protocol/service/mods_listing.h"
#include "protocol/service/stats.h"
#include "protocol/service/status.h"
#include "protocol/service/window_result.h"
#include "protocol/wire/fields.h"
#include "protocol/wire/handshake.h"
#include "protocol/wire/identifiers.h"
#include "protocol/wire/protocol_error.h"

namespace tamsel::protocol {

struct ServerMessage {
  // The handshake was accepted.
  struct Welcome {
    static constexpr std::string_view name = "welcome";
    protocol::Welcome welcome;
    bool operator==(const Welcome&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Welcome::welcome)}; }
  };
  // The handshake was refused.
  struct Refused {
    static constexpr std::string_view name = "refused";
    Refusal refusal;
    bool operator==(const Refused&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Refused::refusal)}; }
  };
  // A request, stream or job failed; the error names whichever it concerns.
  struct Error {
    static constexpr std::string_view name = "error";
    ProtocolError error;
    bool operator==(const Error&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Error::error)}; }
  };

  // Answers to a request carry its RequestID as "_0" and the answer as "_1".
  template <class Answer>
  struct Reply {
    RequestID request;
    Answer answer;
    bool operator==(const Reply&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Reply::request), field("_1", &Reply::answer)}; }
  };
  // Cases that carry one value under "_0".
  template <class Payload>
  struct Single {
    Payload payload;
    bool operator==(const Single&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Single::payload)}; }
  };

  struct Status : Reply<protocol::Status> {
    static constexpr std::string_view name = "status";
  };
  struct Stats : Reply<protocol::Stats> {
    static constexpr std::string_view name = "stats";
  };
  // More audio credit on a stream.
  struct Credit : Single<AudioCredit> {
    static constexpr std::string_view name = "credit";
  };
  // A live stream is open.
  struct LiveReady : Single<StreamID> {
    static constexpr std::string_view name = "liveReady";
  };
  struct LiveTranscript : Single<protocol::LiveTranscript> {
    static constexpr std::string_view name = "liveTranscript";
  };
  struct LiveProgress : Single<protocol::LiveProgress> {
    static constexpr std::string_view name = "liveProgress";
  };
  // A live stream has ended.
  struct LiveDone : Single<StreamID> {
    static constexpr std::string_view name = "liveDone";
  };
  // A caption window was accepted; the server reads the stream's audio through `readThrough`.
  struct CaptionAccepted {
    static constexpr std::string_view name = "captionAccepted";
    StreamID stream;
    std::uint64_t readThrough = 0;
    bool operator==(const CaptionAccepted&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("_0", &CaptionAccepted::stream), field("readThrough", &CaptionAccepted::readThrough)};
    }
  };
  struct CaptionSegment {
    static constexpr std::string_view name = "captionSegment";
    StreamID stream;
    protocol::CaptionSegment segment;
    bool operator==(const CaptionSegment&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("_0", &CaptionSegment::stream), field("_1", &CaptionSegment::segment)};
    }
  };
  // A caption window has ended, with its report when there is one.
  struct CaptionDone {
    static constexpr std::string_view name = "captionDone";
    StreamID stream;
    std::optional<CaptionWindowReport> report;
    bool operator==(const CaptionDone&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("_0", &CaptionDone::stream), field("_1", &CaptionDone::report)};
    }
  };
  // Answer to a job start: the new job.
  struct JobStarted : Reply<JobSnapshot> {
    static constexpr std::string_view name = "jobStarted";
  };
  // A job's state or progress changed.
  struct JobChanged : Single<JobSnapshot> {
    static constexpr std::string_view name = "jobChanged";
  };
  // A job committed one window.
  struct JobWindow {
    static constexpr std::string_view name = "jobWindow";
    JobID job;
    WindowResult window;
    bool operator==(const JobWindow&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &JobWindow::job), field("_1", &JobWindow::window)}; }
  };
  // Answer to a job query: the job and the windows asked for.
  struct JobDetail {
    static constexpr std::string_view name = "jobDetail";
    RequestID request;
    JobSnapshot job;
    std::vector<WindowResult> windows;
    bool operator==(const JobDetail&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("_0", &JobDetail::request), field("_1", &JobDetail::job),
                        field("_2", &JobDetail::windows)};
    }
  };
  struct Jobs : Reply<std::vector<JobSnapshot>> {
    static constexpr std::string_view name = "jobs";
  };
  // Answer to a mods request or to a mod choice.
  struct Mods : Reply<ModsListing> {
    static constexpr std::string_view name = "mods";
  };

  // What the application sends the input method (or a keyboard companion).
  struct Input {
    static constexpr std::string_view name = "input";
    TamselToInput message;
    bool operator==(const Input&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Input::message)}; }
  };

  // In declaration order.
  using Cases = platform::OneOf<Welcome, Refused, Error, Status, Stats, Credit, LiveReady, LiveTranscript, LiveProgress,
                                LiveDone, CaptionAccepted, CaptionSegment, CaptionDone, JobStarted, JobChanged,
                                JobWindow, JobDetail, Jobs, Mods, Input>;
  Cases value;

  std::string_view name() const { return value.caseName(); }
  bool operator==(const ServerMessage&) const = default;
};

}  // namespace tamsel::protocol
