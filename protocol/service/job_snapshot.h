#pragma once
// A file job as the server reports it, and what produces its windows.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/service/job_request.h"
#include "protocol/service/media_time.h"
#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"
#include "platform/base/one_of.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::protocol {

struct JobState {
  struct Queued {  // accepted (or resumed), waiting for the engine
    static constexpr std::string_view name = "queued";
    bool operator==(const Queued&) const = default;
  };
  struct Running {
    static constexpr std::string_view name = "running";
    bool operator==(const Running&) const = default;
  };
  struct Preempted {  // yielded the model to interactive dictation
    static constexpr std::string_view name = "preempted";
    bool operator==(const Preempted&) const = default;
  };
  struct Paused {
    static constexpr std::string_view name = "paused";
    bool operator==(const Paused&) const = default;
  };
  struct WaitingForAudio {  // a stream job whose audio stream is gone
    static constexpr std::string_view name = "waitingForAudio";
    bool operator==(const WaitingForAudio&) const = default;
  };
  struct Finished {
    static constexpr std::string_view name = "finished";
    bool operator==(const Finished&) const = default;
  };
  struct Failed {  // can be resumed
    static constexpr std::string_view name = "failed";
    std::string message;
    bool operator==(const Failed&) const = default;
    static constexpr auto fields() { return std::tuple{field("message", &Failed::message)}; }
  };
  struct Cancelled {
    static constexpr std::string_view name = "cancelled";
    bool operator==(const Cancelled&) const = default;
  };

  using Cases = platform::OneOf<Queued, Running, Preempted, Paused, WaitingForAudio, Finished, Failed, Cancelled>;
  Cases value;
  bool operator==(const JobState&) const = default;
};

struct ModelProvenance {
  enum class Role { transcription, alignment };

  Role role = Role::transcription;
  std::string packID;
  std::optional<std::string> displayName;
  std::optional<std::string> manifestSHA256;
  std::string weightsSHA256;
  std::string vocabularySHA256;
  std::string decoderPrecision;  // e.g. "bf16"
  std::string encoderPrecision;

  bool operator==(const ModelProvenance&) const = default;
  static constexpr auto fields() {
    using M = ModelProvenance;
    return std::tuple{field("role", &M::role),
                      field("packID", &M::packID),
                      field("displayName", &M::displayName),
                      field("manifestSHA256", &M::manifestSHA256),
                      field("weightsSHA256", &M::weightsSHA256),
                      field("vocabularySHA256", &M::vocabularySHA256),
                      field("decoderPrecision", &M::decoderPrecision),
                      field("encoderPrecision", &M::encoderPrecision)};
  }
};

template <>
struct EnumText<ModelProvenance::Role> {
  static constexpr std::string_view typeName = "ModelProvenance.Role";
  static constexpr std::array<std::string_view, 2> names{"transcription", "alignment"};
};

struct JobProvenance {
  std::vector<ModelProvenance> models;  // the transcription model, then the alignment model
  std::string windowingPolicy;
  std::string serverBuild;
  std::string engineBuild;

  bool operator==(const JobProvenance&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("models", &JobProvenance::models), field("windowingPolicy", &JobProvenance::windowingPolicy),
                      field("serverBuild", &JobProvenance::serverBuild),
                      field("engineBuild", &JobProvenance::engineBuild)};
  }
};

struct JobSnapshot {
  JobID id;
  std::string clientJobKey;
  JobState state;
  std::uint32_t windowsCommitted = 0;  // also the index of the next window
  std::optional<std::uint32_t> windowsTotalEstimate;
  MediaTime committedThrough;  // end of the latest committed word
  MediaTime audioResumeFrom;   // at timescale 16000: the first sample the job still needs
  std::optional<JobProvenance> provenance;
  JobRequest request;

  bool operator==(const JobSnapshot&) const = default;
  static constexpr auto fields() {
    using S = JobSnapshot;
    return std::tuple{field("id", &S::id),
                      field("clientJobKey", &S::clientJobKey),
                      field("state", &S::state),
                      field("windowsCommitted", &S::windowsCommitted),
                      field("windowsTotalEstimate", &S::windowsTotalEstimate),
                      field("committedThrough", &S::committedThrough),
                      field("audioResumeFrom", &S::audioResumeFrom),
                      field("provenance", &S::provenance),
                      field("request", &S::request)};
  }
};

}  // namespace tamsel::protocol
