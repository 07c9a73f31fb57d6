#pragma once
// Why a media-server request failed: the server's answer was not a success (JellyfinError), the
// transport failed (platform::HttpError, unchanged), or an answer did not read or a body did not
// write (JellyfinCodingError). Logs take `description()`; what a user is shown, `userText()`.
#include <string>
#include <variant>

#include "platform/http/http_error.h"
#include "player/client/jellyfin_coding_error.h"

namespace tamsel::player {

struct JellyfinError {
  // An HTTP status outside 200 to 299.
  struct Status {
    int code = 0;
    std::string label{};  // the method, one space and the path: "POST /Users/AuthenticateByName"
    std::string body{};  // the answer's body as UTF-8, each invalid sequence replaced by U+FFFD
  };
  // The answer was not an HTTP response (no status line).
  struct NotHTTP {
    std::string path{};
  };
  std::variant<Status, NotHTTP> value;

  // "HTTP 401 for POST /Users/AuthenticateByName: " and the body's first 300 user-perceived
  // characters; "not an HTTP response for /System/Ping".
  std::string description() const;
};

struct JellyfinFailure {
  std::variant<JellyfinError, platform::HttpError, JellyfinCodingError> value;

  std::string description() const;
  // The transport's failure in plain words (HttpError::userText()), the others as described.
  std::string userText() const;
  // The server's status error, if this is one.
  const JellyfinError::Status* status() const;
};

}  // namespace tamsel::player
