#pragma once
// A file job as the job store keeps it: the record in "state.json", beside the latest checkpoint.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "link/jobs/job_date.h"
#include "protocol/service/job_request.h"
#include "protocol/service/job_snapshot.h"
#include "protocol/service/media_time.h"
#include "protocol/wire/fields.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::link {

// Who submitted a job; retention counts jobs per owner. Written as its bare text.
struct FileJobOwner {
  std::string rawValue;
  nlohmann::json toJSON() const;
  static FileJobOwner fromJSON(const protocol::JSONValue& json);
  auto operator<=>(const FileJobOwner&) const = default;
};

struct FileJobRecord {
  protocol::JobID id;
  FileJobOwner owner;
  protocol::JobRequest request;
  protocol::JobState state;
  std::uint32_t windowsCommitted = 0;  // the number of valid lines of "windows.jsonl"
  std::optional<std::uint32_t> windowsTotalEstimate;
  protocol::MediaTime committedThrough;
  std::int64_t audioResumeFromSample = 0;
  std::optional<protocol::JobProvenance> provenance;
  std::optional<std::int64_t> totalSamples;
  JobDate createdAt;
  JobDate updatedAt;
  std::optional<JobDate> endedAt;
  std::string client;

  bool operator==(const FileJobRecord&) const = default;
  static constexpr auto fields() {
    using R = FileJobRecord;
    using protocol::field;
    return std::tuple{field("id", &R::id),
                      field("owner", &R::owner),
                      field("request", &R::request),
                      field("state", &R::state),
                      field("windowsCommitted", &R::windowsCommitted),
                      field("windowsTotalEstimate", &R::windowsTotalEstimate),
                      field("committedThrough", &R::committedThrough),
                      field("audioResumeFromSample", &R::audioResumeFromSample),
                      field("provenance", &R::provenance),
                      field("totalSamples", &R::totalSamples),
                      field("createdAt", &R::createdAt),
                      field("updatedAt", &R::updatedAt),
                      field("endedAt", &R::endedAt),
                      field("client", &R::client)};
  }
};

// The content of "state.json". The checkpoint is the engine's, opaque here: stored as Base64 text
// under "checkpoint", the key absent when there is none.
struct FileJobStateFile {
  FileJobRecord record;
  std::optional<std::vector<std::uint8_t>> checkpoint;

  nlohmann::json toJSON() const;
  static FileJobStateFile fromJSON(const protocol::JSONValue& json);
};

// Finished or cancelled: the states that age from `endedAt`.
bool hasEnded(const protocol::JobState& state);
// Running or preempted: a run has begun and not ended.
bool isRunning(const protocol::JobState& state);
// The job reads a file by its path (else its audio is streamed).
bool isPath(const FileJobRecord& record);

}  // namespace tamsel::link
