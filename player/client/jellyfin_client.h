#pragma once
// JellyfinClient: the player library's handle on one media server before anybody signs in: its base
// address, the client identity and the URL session its requests travel by. It builds every request
// URL of the library, sends every request (also the signed-in session's, which passes its token),
// makes the calls that need no sign-in, and signs users in.
//
// A value, never changed after creation, used from any task. Its asynchronous calls copy the client
// into their frames, so a temporary client may be awaited. Requests: 60 s without progress ends one,
// "Accept: application/json", a body is JSON and only a body brings "Content-Type"; success is a
// status of 200 to 299; nothing is retried. The token travels only in the Authorization header.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/async.h"
#include "platform/http/http_client.h"
#include "player/client/jellyfin_error.h"
#include "player/client/jellyfin_identity.h"
#include "player/client/jellyfin_url.h"
#include "player/client/jellyfin_user.h"

namespace tamsel::player {

template <class T>
using JellyfinResult = std::expected<T, JellyfinFailure>;

// What carries a client's requests (the URL session's role). The shared one passes the process's
// HTTP client; the probe and the server watch make one of their own that reports each answered
// request's metrics.
struct JellyfinURLSession {
  platform::HttpClient* http = nullptr;  // outlives every client that holds this session
  // Certificate authorities trusted in place of the system's (a server with its own, the tests').
  std::optional<std::filesystem::path> caFile{};
  // Called with the metrics of every request that got an answer, on the HTTP client's thread.
  std::function<void(const platform::HttpTransferMetrics&)> metrics;
};

struct JellyfinSession;

class JellyfinClient {
 public:
  JellyfinClient(std::string server, JellyfinIdentity identity, JellyfinURLSession session)
      : server_(std::move(server)), identity_(std::move(identity)), session_(std::move(session)) {}

  const std::string& server() const { return server_; }
  const JellyfinIdentity& identity() const { return identity_; }
  const JellyfinURLSession& session() const { return session_; }
  // The same server and identity over another session.
  JellyfinClient withSession(JellyfinURLSession session) const { return {server_, identity_, std::move(session)}; }

  // A typed address as a base address (jellyfin_url.h).
  static std::optional<std::string> serverURL(std::string_view userInput) { return player::serverURL(userInput); }
  // A session of a stored sign-in; nothing is sent.
  JellyfinSession resume(std::string userId, std::string token) const;

  // The absolute URL of a request (jellyfin_url.h).
  std::string url(std::string_view path, const JellyfinQuery& query = {}) const;
  // One request: `method` as the server takes it ("GET", "POST", "DELETE"), the body's bytes on a
  // status of 200 to 299, else JellyfinError::Status with the answer's body; transport failures
  // come unchanged.
  platform::async::Async<JellyfinResult<std::vector<std::uint8_t>>> raw(std::string method, std::string path,
                                                                        JellyfinQuery query = {},
                                                                        std::optional<std::vector<std::uint8_t>> body = {},
                                                                        std::optional<std::string> token = {}) const;

  // The calls without sign-in (no token in the header).
  platform::async::Async<JellyfinResult<JellyfinPublicInfo>> publicInfo() const;  // GET /System/Info/Public
  platform::async::Async<JellyfinResult<void>> ping() const;  // GET /System/Ping; any 2xx, whatever the body
  platform::async::Async<JellyfinResult<bool>> quickConnectEnabled() const;  // a bare JSON flag
  platform::async::Async<JellyfinResult<JellyfinQuickConnect>> quickConnectInitiate() const;  // POST, no body
  platform::async::Async<JellyfinResult<JellyfinQuickConnect>> quickConnectState(std::string secret) const;
  // Sign-ins; the session carries the answer's user id and access token.
  platform::async::Async<JellyfinResult<JellyfinSession>> signInWithQuickConnectSecret(std::string secret) const;
  platform::async::Async<JellyfinResult<JellyfinSession>> signIn(std::string user, std::string password) const;

 private:
  std::string server_;
  JellyfinIdentity identity_;
  JellyfinURLSession session_;
};

// A signed-in user's handle on one server: made by a sign-in or by `resume`.
struct JellyfinSession {
  JellyfinClient client;
  std::string userId{};
  std::string token{};
};

}  // namespace tamsel::player
