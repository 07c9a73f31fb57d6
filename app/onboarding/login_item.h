#pragma once
// What the setup asks of launch at login: whether this program opens at login, and registering it
// to. The session's own login item (the XDG autostart entry) serves it, and tests use its twin.
#include "platform/session/login_item.h"

namespace tamsel::app {

using LoginItem = platform::session::LoginItem;
using RecordingLoginItem = platform::session::RecordingLoginItem;

}  // namespace tamsel::app
