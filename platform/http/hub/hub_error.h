#pragma once
// Failures of the model hub's client, each with the words a user reads (in the window and on the
// command line) and the facts behind them.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/http/http_error.h"

namespace tamsel::platform::hub {

enum class HubErrorKind {
  refused,        // 401 or 403: the hub does not serve the repository to this machine or this token
  notFound,       // 404: no such repository, revision or file
  network,        // the hub could not be reached, or the transfer broke (`http` says how)
  noSpace,        // the files need more than the disk holds (`neededBytes`, `freeBytes`)
  checksum,       // a file's bytes did not match its digest, twice
  badAnswer,      // an answer that does not read as the hub's
  offlineMissing, // HF_HUB_OFFLINE and the revision is not in the cache
  files,          // the cache folder could not be written or read
  cancelled,
};

struct HubError {
  HubErrorKind kind = HubErrorKind::badAnswer;
  std::string repo;
  std::string address;             // the hub's scheme://host/path
  std::string detail;              // the step and what it concerned
  int status = 0;                  // the HTTP status, for refused, notFound and badAnswer
  std::optional<HttpError> http{};  // for network
  std::uint64_t neededBytes = 0;   // for noSpace
  std::uint64_t freeBytes = 0;     // for noSpace
  std::string folder{};            // for noSpace, offlineMissing and files

  // What the user is shown, in plain words, with what to do.
  std::string userText() const;
  // The kind and the detail, for logs and tests.
  std::string description() const;
};

// "1.5 GB", "230 MB", "12 kB", "512 bytes": decimal units, as disk sizes are shown.
std::string byteCountText(std::uint64_t bytes);

}  // namespace tamsel::platform::hub
