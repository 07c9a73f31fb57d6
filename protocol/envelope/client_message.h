#pragma once
// ClientMessage: what a client sends to a server, on the peer link, the local service sockets and
// the input-method socket. Externally tagged: {"<case>":{<payload>}}, unlabelled payload values
// under "_0", "_1", labelled ones under their labels.
//
// Each case is a nested struct: `name` (its JSON key), `requiredLevel` (the access level it
// needs, none for hello), its payload fields() and, when an error reply about it names a
// request, stream or job, subject(). Adding a case is adding its struct to Cases in declaration
// order; coding, name(), requiredLevel(), isPermitted() and subject() follow from the struct.
#include <optional>
#include <string_view>
#include <variant>

#include "platform/base/one_of.h"
#include "protocol/input_link/input_to_tamsel.h"
#include "protocol/service/caption_start.h"
#include "protocol/service/job_request.h"
#include "protocol/service/live_stream.h"
#include "protocol/service/mods_listing.h"
#include "protocol/wire/fields.h"
#include "protocol/wire/handshake.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::protocol {

// The identifiers that an error reply to a client message carries.
struct Subject {
  std::optional<RequestID> request;
  std::optional<StreamID> stream;
  std::optional<JobID> job;
  bool operator==(const Subject&) const = default;
};

struct ClientMessage {
  // Opens the conversation; must be the first message.
  struct Hello {
    static constexpr std::string_view name = "hello";
    static constexpr std::optional<AccessLevel> requiredLevel = std::nullopt;
    protocol::Hello hello;
    bool operator==(const Hello&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Hello::hello)}; }
  };

  // Cases that carry one identifier under "_0", and the level every service request needs.
  template <class Payload>
  struct Single {
    Payload id;
    static constexpr std::optional<AccessLevel> requiredLevel = AccessLevel::transcription;
    bool operator==(const Single&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Single::id)}; }
  };
  struct RequestCase : Single<RequestID> {
    Subject subject() const { return {id, {}, {}}; }
  };
  struct StreamCase : Single<StreamID> {
    Subject subject() const { return {{}, id, {}}; }
  };
  struct JobCase : Single<JobID> {
    Subject subject() const { return {{}, {}, id}; }
  };

  // Asks for the server's status / statistics / mods listing, or for the asking client's jobs.
  struct Status : RequestCase {
    static constexpr std::string_view name = "status";
  };
  struct Stats : RequestCase {
    static constexpr std::string_view name = "stats";
  };
  // Opens a live transcription stream under the stream inside it.
  struct LiveStart {
    static constexpr std::string_view name = "liveStart";
    static constexpr std::optional<AccessLevel> requiredLevel = AccessLevel::transcription;
    protocol::LiveStart start;
    Subject subject() const { return {{}, start.stream, {}}; }
    bool operator==(const LiveStart&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &LiveStart::start)}; }
  };
  // The live stream's audio is complete: finish it.
  struct LiveFinish : StreamCase {
    static constexpr std::string_view name = "liveFinish";
  };
  struct LiveCancel : StreamCase {
    static constexpr std::string_view name = "liveCancel";
  };
  // Captions a window of streamed audio under the stream inside it.
  struct CaptionStart {
    static constexpr std::string_view name = "captionStart";
    static constexpr std::optional<AccessLevel> requiredLevel = AccessLevel::transcription;
    protocol::CaptionStart start;
    Subject subject() const { return {{}, start.stream, {}}; }
    bool operator==(const CaptionStart&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &CaptionStart::start)}; }
  };
  struct CaptionCancel : StreamCase {
    static constexpr std::string_view name = "captionCancel";
  };
  // Starts a file-transcription job; the job does not exist yet, so only the request is named.
  struct JobStart {
    static constexpr std::string_view name = "jobStart";
    static constexpr std::optional<AccessLevel> requiredLevel = AccessLevel::transcription;
    RequestID request;
    JobRequest job;
    Subject subject() const { return {request, {}, {}}; }
    bool operator==(const JobStart&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &JobStart::request), field("_1", &JobStart::job)}; }
  };
  // No more audio will come for the job.
  struct JobEndOfAudio : JobCase {
    static constexpr std::string_view name = "jobEndOfAudio";
  };
  // Attaches a new audio stream to the job.
  struct JobAttachAudio {
    static constexpr std::string_view name = "jobAttachAudio";
    static constexpr std::optional<AccessLevel> requiredLevel = AccessLevel::transcription;
    JobID job;
    StreamID stream;
    Subject subject() const { return {{}, stream, job}; }
    bool operator==(const JobAttachAudio&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("_0", &JobAttachAudio::job), field("stream", &JobAttachAudio::stream)};
    }
  };
  struct JobPause : JobCase {
    static constexpr std::string_view name = "jobPause";
  };
  struct JobResume : JobCase {
    static constexpr std::string_view name = "jobResume";
  };
  struct JobCancel : JobCase {
    static constexpr std::string_view name = "jobCancel";
  };
  // Asks for the job's snapshot and its committed windows after `afterWindow` (all when absent).
  struct JobGet {
    static constexpr std::string_view name = "jobGet";
    static constexpr std::optional<AccessLevel> requiredLevel = AccessLevel::transcription;
    RequestID request;
    JobID job;
    std::optional<std::uint32_t> afterWindow;
    Subject subject() const { return {request, {}, job}; }
    bool operator==(const JobGet&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("_0", &JobGet::request), field("_1", &JobGet::job),
                        field("afterWindow", &JobGet::afterWindow)};
    }
  };
  struct JobList : RequestCase {
    static constexpr std::string_view name = "jobList";
  };
  struct Mods : RequestCase {
    static constexpr std::string_view name = "mods";
  };
  struct ChooseMod {
    static constexpr std::string_view name = "chooseMod";
    static constexpr std::optional<AccessLevel> requiredLevel = AccessLevel::transcription;
    RequestID request;
    ModChoice choice;
    Subject subject() const { return {request, {}, {}}; }
    bool operator==(const ChooseMod&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("_0", &ChooseMod::request), field("_1", &ChooseMod::choice)};
    }
  };

  // What the input method (or a keyboard companion) tells the application.
  struct Input {
    static constexpr std::string_view name = "input";
    static constexpr std::optional<AccessLevel> requiredLevel = AccessLevel::input;
    InputToTamsel message;
    bool operator==(const Input&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Input::message)}; }
  };

  // In declaration order.
  using Cases = platform::OneOf<Hello, Status, Stats, LiveStart, LiveFinish, LiveCancel, CaptionStart, CaptionCancel,
                                JobStart, JobEndOfAudio, JobAttachAudio, JobPause, JobResume, JobCancel, JobGet,
                                JobList, Mods, ChooseMod, Input>;
  Cases value;

  // The case name, as in log lines and error texts.
  std::string_view name() const { return value.caseName(); }
  std::optional<AccessLevel> requiredLevel() const;
  // True when the message needs no level or exactly `level`.
  bool isPermitted(AccessLevel level) const;
  Subject subject() const;

  bool operator==(const ClientMessage&) const = default;
};

inline std::optional<AccessLevel> ClientMessage::requiredLevel() const {
  return std::visit([](const auto& message) { return std::decay_t<decltype(message)>::requiredLevel; },
                    value.variant());
}

inline bool ClientMessage::isPermitted(AccessLevel level) const {
  const auto needed = requiredLevel();
  return !needed || *needed == level;
}

inline Subject ClientMessage::subject() const {
  return std::visit(
      [](const auto& message) {
        if constexpr (requires { message.subject(); }) {
          return message.subject();
        } else {
          return Subject{};
        }
      },
      value.variant());
}

}  // namespace tamsel::protocol
