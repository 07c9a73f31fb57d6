#pragma once
// Failures of the model hub's client, each with the words a user reads (in the window and on the
// command line) and the facts behind them.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/http/http_error.h"

namespace tamsel::platform::hub {

enum class HubErrorKind {
  refused,        // 401 without a token, or 403: the hub does not serve the repository to this machine
  tokenRefused,   // 401 to a request that carried the access token: the hub does not take the token
  notFound,       // 404: no such repository, revision or file
  network,        // the hub could not be reached, or the transfer broke (`http` says how)
  untrusted,      // the hub's or its content host's certificate is not trusted (`http` says why); not retried
  insecureRedirect,  // an answer led on to an address that is not https (`location`); not followed
  stalled,        // a file's bytes came slower than the least rate over its window; resumable
  tooLarge,       // a listed file is larger than what reads it takes (`file`, `fileBytes`, `limitBytes`)
  tooManyFiles,   // the file list goes past a bound on what it makes (`bound` says which, in figures)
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
  // For noSpace, when what is made of the download afterwards needs room too: its words ("its pack"),
  // bytes and folder, and the free bytes there (those above when on the same disk).
  struct Later {
    std::string what;
    std::uint64_t bytes = 0;
    std::string folder;
    std::uint64_t freeBytes = 0;
    bool sameDisk = false;
  };
  std::optional<Later> later{};
  std::string location{};          // for insecureRedirect: the address led to, as scheme://host/path;
                                   // for untrusted: the host a redirect led to, when it was not the hub's
  std::string bound{};             // for tooManyFiles: "more than 1000 files", "a path 500 folders deep …"
  std::string file{};              // for tooLarge and stalled: the file's path in the repository
  std::uint64_t fileBytes = 0;     // for tooLarge: its listed size; for stalled: the bytes it holds so far
  std::uint64_t limitBytes = 0;    // for tooLarge: the most its reader takes; for tooManyFiles: the bound

  // What the user is shown, in plain words, with what to do.
  std::string userText() const;
  // The kind and the detail, for logs and tests.
  std::string description() const;
};

// "1.5 GB", "230 MB", "12 kB", "512 bytes": decimal units, as disk sizes are shown.
std::string byteCountText(std::uint64_t bytes);

}  // namespace tamsel::platform::hub
