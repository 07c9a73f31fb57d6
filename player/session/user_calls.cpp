// The session's subtitle upload, user configuration, Quick Connect approval and person portraits.
#include <span>
#include <utility>

#include "platform/os/base64.h"
#include "player/client/jellyfin_coding.h"
#include "player/session/jellyfin_session_calls.h"
#include "player/session/session_call_failure.h"

namespace tamsel::player {

namespace async = platform::async;

namespace {

// The upload's body; every member is always written.
struct SubtitleBody {
  std::string language;
  std::string format;
  bool isForced = false;
  bool isHearingImpaired = false;
  std::string data;  // Base64 of the UTF-8 text

  static constexpr auto fields() {
    return std::tuple{protocol::field("language", &SubtitleBody::language),
                      protocol::field("format", &SubtitleBody::format),
                      protocol::field("isForced", &SubtitleBody::isForced),
                      protocol::field("isHearingImpaired", &SubtitleBody::isHearingImpaired),
                      protocol::field("data", &SubtitleBody::data)};
  }
};

async::Async<JellyfinResult<void>> answered(async::Async<JellyfinResult<std::vector<std::uint8_t>>> request) {
  auto body = co_await std::move(request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return JellyfinResult<void>{};
}

async::Async<JellyfinResult<std::optional<JellyfinUserConfiguration>>> configurationOf(
    async::Async<JellyfinResult<JellyfinUserDto>> request) {
  auto user = co_await std::move(request);
  if (!user) co_return std::unexpected(std::move(user.error()));
  co_return std::move(user->configuration);
}

}  // namespace

async::Async<JellyfinResult<void>> JellyfinSessionCalls::uploadSubtitle(std::string item, std::string language,
                                                                        std::string format, std::string text,
                                                                        bool forced) const {
  const SubtitleBody body{
      .language = std::move(language),
      .format = std::move(format),
      .isForced = forced,
      .data = platform::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))};
  auto json = JellyfinCoding::encode(body);
  if (!json) return failedCall(JellyfinFailure{std::move(json.error())});
  return answered(session_.client.raw("POST", requestPath({"Videos", item, "Subtitles"}), {},
                                      std::vector<std::uint8_t>(json->begin(), json->end()), session_.token));
}

async::Async<JellyfinResult<std::optional<JellyfinUserConfiguration>>> JellyfinSessionCalls::userConfiguration() const {
  return configurationOf(get<JellyfinUserDto>("/Users/Me", {}));
}

async::Async<JellyfinResult<void>> JellyfinSessionCalls::authorizeQuickConnect(std::string code) const {
  return answered(session_.client.raw("POST", "/QuickConnect/Authorize",
                                      {{"code", std::move(code)}, {"userId", session_.userId}}, std::nullopt,
                                      session_.token));
}

std::optional<std::string> JellyfinSessionCalls::personImageURL(const JellyfinPerson& person,
                                                                std::int64_t maxWidth) const {
  if (!person.id || !person.primaryImageTag) return std::nullopt;
  return session_.client.url(requestPath({"Items", *person.id, "Images", "Primary"}),
                             {{"tag", *person.primaryImageTag}, {"maxWidth", std::to_string(maxWidth)}});
}

}  // namespace tamsel::player
