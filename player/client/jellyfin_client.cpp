#include "player/client/jellyfin_client.h"

#include <chrono>
#include <tuple>

#include "platform/http/http_tasks.h"
#include "platform/os/logger.h"
#include "player/client/jellyfin_coding.h"
#include "player/client/text_repair.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;

const platform::Logger& logger() {
  static const platform::Logger log("org.tamsel.player", "jellyfin");
  return log;
}

// The sign-in bodies, private to their calls.
struct PasswordBody {
  std::string username;
  std::string pw;
  static constexpr auto fields() {
    return std::tuple{protocol::field("username", &PasswordBody::username), protocol::field("pw", &PasswordBody::pw)};
  }
};
struct QuickConnectBody {
  std::string secret;
  static constexpr auto fields() { return std::tuple{protocol::field("secret", &QuickConnectBody::secret)}; }
};

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

async::Async<JellyfinResult<std::vector<std::uint8_t>>> send(JellyfinClient client, std::string method, std::string path,
                                                             JellyfinQuery query, std::optional<std::vector<std::uint8_t>> body,
                                                             std::optional<std::string> token) {
  const auto& session = client.session();
  TAMSEL_CHECK(session.http != nullptr);
  platform::HttpRequest request;
  const auto parsedMethod = platform::parseHttpMethod(method);
  if (!parsedMethod) {
    co_return std::unexpected(JellyfinFailure{platform::HttpError{platform::HttpErrorKind::invalidRequest, "the method " + method + " is not supported"}});
  }
  request.method = *parsedMethod;
  request.url = client.url(path, query);
  // A media server on the user's network often has no TLS; the typed "http://" decides.
  request.allowPlainHttp = true;
  request.idleTimeout = std::chrono::seconds(60);
  request.caFile = session.caFile;
  request.headers = {{"Authorization", client.identity().header(token)}, {"Accept", "application/json"}};
  if (body) {
    request.body = std::move(*body);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  auto response = co_await platform::fetch(*session.http, std::move(request));
  if (!response) {
    logger().error(method + " " + loggableURL(client.url(path)) + ": " + response.error().description());
    co_return std::unexpected(JellyfinFailure{std::move(response.error())});
  }
  if (session.metrics) session.metrics(response->metrics);
  if (response->status == 0) co_return std::unexpected(JellyfinFailure{JellyfinError{JellyfinError::NotHTTP{path}}});
  if (response->status < 200 || response->status > 299) {
    JellyfinError::Status status{response->status, method + " " + path, textReplacingInvalidUTF8(response->body)};
    co_return std::unexpected(JellyfinFailure{JellyfinError{std::move(status)}});
  }
  co_return std::move(response->body);
}

template <class T>
async::Async<JellyfinResult<T>> decoded(async::Async<JellyfinResult<std::vector<std::uint8_t>>> request) {
  auto body = co_await std::move(request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto value = JellyfinCoding::decode<T>(std::span<const std::uint8_t>(*body));
  if (!value) co_return std::unexpected(JellyfinFailure{std::move(value.error())});
  co_return std::move(*value);
}

template <class Body>
async::Async<JellyfinResult<JellyfinSession>> signInWith(JellyfinClient client, std::string path, Body body) {
  auto text = JellyfinCoding::encode(body);
  if (!text) co_return std::unexpected(JellyfinFailure{std::move(text.error())});
  auto result = co_await decoded<JellyfinAuthResult>(send(client, "POST", path, {}, bytesOf(*text), std::nullopt));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return client.resume(std::move(result->user.id), std::move(result->accessToken));
}

async::Async<JellyfinResult<void>> pinged(async::Async<JellyfinResult<std::vector<std::uint8_t>>> request) {
  auto body = co_await std::move(request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return JellyfinResult<void>{};
}

}  // namespace

JellyfinSession JellyfinClient::resume(std::string userId, std::string token) const {
  return JellyfinSession{*this, std::move(userId), std::move(token)};
}

std::string JellyfinClient::url(std::string_view path, const JellyfinQuery& query) const {
  return requestURL(server_, path, query);
}

async::Async<JellyfinResult<std::vector<std::uint8_t>>> JellyfinClient::raw(std::string method, std::string path,
                                                                            JellyfinQuery query,
                                                                            std::optional<std::vector<std::uint8_t>> body,
                                                                            std::optional<std::string> token) const {
  return send(*this, std::move(method), std::move(path), std::move(query), std::move(body), std::move(token));
}

async::Async<JellyfinResult<JellyfinPublicInfo>> JellyfinClient::publicInfo() const {
  return decoded<JellyfinPublicInfo>(raw("GET", "/System/Info/Public"));
}

async::Async<JellyfinResult<void>> JellyfinClient::ping() const { return pinged(raw("GET", "/System/Ping")); }

async::Async<JellyfinResult<bool>> JellyfinClient::quickConnectEnabled() const {
  return decoded<bool>(raw("GET", "/QuickConnect/Enabled"));
}

async::Async<JellyfinResult<JellyfinQuickConnect>> JellyfinClient::quickConnectInitiate() const {
  return decoded<JellyfinQuickConnect>(raw("POST", "/QuickConnect/Initiate"));
}

async::Async<JellyfinResult<JellyfinQuickConnect>> JellyfinClient::quickConnectState(std::string secret) const {
  return decoded<JellyfinQuickConnect>(raw("GET", "/QuickConnect/Connect", {{"secret", std::move(secret)}}));
}

async::Async<JellyfinResult<JellyfinSession>> JellyfinClient::signInWithQuickConnectSecret(std::string secret) const {
  return signInWith(*this, "/Users/AuthenticateWithQuickConnect", QuickConnectBody{std::move(secret)});
}

async::Async<JellyfinResult<JellyfinSession>> JellyfinClient::signIn(std::string user, std::string password) const {
  return signInWith(*this, "/Users/AuthenticateByName", PasswordBody{std::move(user), std::move(password)});
}

}  // namespace tamsel::player
