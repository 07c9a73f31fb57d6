#pragma once
// UserInterfaceActionRequest: something the runtime wants the user interface to do, pending until
// the interface acknowledges it by its id.
#include <optional>
#include <string_view>

#include "platform/os/uuid.h"

namespace tamsel::app {

// Open the corrections review, offer a choice of translation target, paste the last dictation.
enum class UserInterfaceAction { reviewCorrections, chooseTranslationTarget, pasteLastHistory };

// The case name, which is also the raw value.
std::string_view name(UserInterfaceAction action);
std::optional<UserInterfaceAction> parseUserInterfaceAction(std::string_view text);

struct UserInterfaceActionRequest {
  platform::Uuid id;  // unique per request: the request's identity
  UserInterfaceAction action = UserInterfaceAction::reviewCorrections;
  bool operator==(const UserInterfaceActionRequest&) const = default;
};

}  // namespace tamsel::app
