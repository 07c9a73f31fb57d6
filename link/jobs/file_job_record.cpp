#include "link/jobs/file_job_record.h"

#include <nlohmann/json.hpp>

#include "platform/os/base64.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::link {

nlohmann::json FileJobOwner::toJSON() const { return rawValue; }

FileJobOwner FileJobOwner::fromJSON(const protocol::JSONValue& json) { return {json.text()}; }

nlohmann::json FileJobStateFile::toJSON() const {
  auto out = nlohmann::json::object();
  out["record"] = protocol::encode(record);
  if (checkpoint) out["checkpoint"] = platform::base64Encode(*checkpoint);
  return out;
}

FileJobStateFile FileJobStateFile::fromJSON(const protocol::JSONValue& json) {
  FileJobStateFile file{json.get<FileJobRecord>("record"), std::nullopt};
  if (auto text = json.getOptional<std::string>("checkpoint")) {
    file.checkpoint = platform::base64Decode(*text);
    if (!file.checkpoint) json.at("checkpoint").fail(protocol::DecodeError::Kind::dataCorrupted, "invalid Base64");
  }
  return file;
}

bool hasEnded(const protocol::JobState& state) {
  using S = protocol::JobState;
  return state.value.is<S::Finished>() || state.value.is<S::Cancelled>();
}

bool isRunning(const protocol::JobState& state) {
  using S = protocol::JobState;
  return state.value.is<S::Running>() || state.value.is<S::Preempted>();
}

bool isPath(const FileJobRecord& record) { return record.request.source.value.is<protocol::JobSource::Path>(); }

}  // namespace tamsel::link
