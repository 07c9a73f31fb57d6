#pragma once
// UserInfo as the D-Bus type a{ss}, for this folder's D-Bus backends only.
#include <optional>
#include <string_view>

#include <glib.h>

#include "platform/session/notification.h"

namespace tamsel::platform::session {

// True when the texts can travel as D-Bus strings (valid UTF-8 without NUL).
bool isDBusText(std::string_view text);
bool isDBusText(const UserInfo& userInfo);
// A floating a{ss}; every text must pass isDBusText.
GVariant* userInfoVariant(const UserInfo& userInfo);
// None when `value` is not of type a{ss}.
std::optional<UserInfo> userInfoFrom(GVariant* value);

}  // namespace tamsel::platform::session
