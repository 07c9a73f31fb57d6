#include "protocol/service/job_request.h"

#include <limits>

namespace tamsel::protocol {

std::optional<std::string> JobRequest::refusalReason() const {
  if (language) return "the language is detected per window and cannot be pinned";
  if (clientJobKey.empty()) return "the job key is empty";
  if (const auto* stream = source.value.as<JobSource::Stream>(); stream && stream->totalSamples) {
    const std::uint64_t total = *stream->totalSamples;
    if (total == 0 || total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return "totalSamples " + std::to_string(total) + " is out of range";
    }
  }
  return std::nullopt;
}

}  // namespace tamsel::protocol
