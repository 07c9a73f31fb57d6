#pragma once
// The server's answers about itself and its users: public information, sign-in answers, Quick
// Connect states and the current user with its stored playback preferences. Plain values read and
// written by JellyfinCoding (jellyfin_coding.h).
#include <optional>
#include <string>
#include <tuple>

#include "protocol/wire/fields.h"

namespace tamsel::player {

// What the server tells about itself without a sign-in; every field optional.
struct JellyfinPublicInfo {
  std::optional<std::string> serverName{};  // display name
  std::optional<std::string> version{};  // version text
  std::optional<std::string> id{};  // the server's id
  std::optional<bool> startupWizardCompleted{};  // first-run setup finished

  static constexpr auto fields() {
    return std::tuple{protocol::field("serverName", &JellyfinPublicInfo::serverName),
                      protocol::field("version", &JellyfinPublicInfo::version),
                      protocol::field("id", &JellyfinPublicInfo::id),
                      protocol::field("startupWizardCompleted", &JellyfinPublicInfo::startupWizardCompleted)};
  }
};

// The user named in a sign-in answer.
struct JellyfinUser {
  std::string id{};  // required: a session made from the sign-in carries it
  std::optional<std::string> name{};  // user name
  std::optional<std::string> serverId{};  // the user's server

  static constexpr auto fields() {
    return std::tuple{protocol::field("id", &JellyfinUser::id),
                      protocol::field("name", &JellyfinUser::name),
                      protocol::field("serverId", &JellyfinUser::serverId)};
  }
};

// The answer of a successful sign-in, by password or by Quick Connect.
struct JellyfinAuthResult {
  std::string accessToken{};  // required: authorises the user's later calls
  JellyfinUser user{};  // required: the signed-in user
  std::optional<std::string> serverId{};  // the server's id

  static constexpr auto fields() {
    return std::tuple{protocol::field("accessToken", &JellyfinAuthResult::accessToken),
                      protocol::field("user", &JellyfinAuthResult::user),
                      protocol::field("serverId", &JellyfinAuthResult::serverId)};
  }
};

// The state of one Quick Connect request, as started and as polled.
struct JellyfinQuickConnect {
  std::optional<std::string> code{};  // the short code the user enters on a signed-in device
  std::string secret{};  // required: polls the state, then signs in
  std::optional<bool> authenticated{};  // approved (absent is not false)

  static constexpr auto fields() {
    return std::tuple{protocol::field("code", &JellyfinQuickConnect::code),
                      protocol::field("secret", &JellyfinQuickConnect::secret),
                      protocol::field("authenticated", &JellyfinQuickConnect::authenticated)};
  }
};

// The playback preferences the server stores for a user.
struct JellyfinUserConfiguration {
  std::optional<std::string> audioLanguagePreference{};  // the server's language code
  std::optional<bool> playDefaultAudioTrack{};  // play the file's default audio track
  std::optional<std::string> subtitleLanguagePreference{};  // the server's language code
  std::optional<std::string> subtitleMode{};  // the server's mode name, passed on
  std::optional<bool> rememberAudioSelections{};  // remember audio choices
  std::optional<bool> rememberSubtitleSelections{};  // remember subtitle choices

  static constexpr auto fields() {
    return std::tuple{protocol::field("audioLanguagePreference", &JellyfinUserConfiguration::audioLanguagePreference),
                      protocol::field("playDefaultAudioTrack", &JellyfinUserConfiguration::playDefaultAudioTrack),
                      protocol::field("subtitleLanguagePreference", &JellyfinUserConfiguration::subtitleLanguagePreference),
                      protocol::field("subtitleMode", &JellyfinUserConfiguration::subtitleMode),
                      protocol::field("rememberAudioSelections", &JellyfinUserConfiguration::rememberAudioSelections),
                      protocol::field("rememberSubtitleSelections", &JellyfinUserConfiguration::rememberSubtitleSelections)};
  }
};

// The current user as the server describes it.
struct JellyfinUserDto {
  std::optional<std::string> id{};  // the user's id
  std::optional<JellyfinUserConfiguration> configuration{};  // stored playback preferences

  static constexpr auto fields() {
    return std::tuple{protocol::field("id", &JellyfinUserDto::id),
                      protocol::field("configuration", &JellyfinUserDto::configuration)};
  }
};

}  // namespace tamsel::player
