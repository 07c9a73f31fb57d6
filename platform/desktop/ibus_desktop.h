#pragma once
// The IBus side of a real desktop, for a program that found an IBus daemon (input_method_kit::
// ibusAddress()): its input sources and the input method's server. Where this build has no libibus
// both answer none.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/desktop/desktop.h"

namespace tamsel::platform::desktop {

// Where registrations are written: the first folder of $IBUS_COMPONENT_PATH, else
// $XDG_DATA_HOME/ibus/component (~/.local/share/ibus/component). The daemon (1.5.27) reads a user
// folder only when $IBUS_COMPONENT_PATH names it; elsewhere it knows the engine only once
// TamselInput has registered it on the bus.
std::filesystem::path ibusComponentFolder();

// The daemon's engines as the input sources; none (the reason logged) when no daemon answers.
std::unique_ptr<input_sources::InputSources> connectIBusInputSources(session::NotificationCenter& center, Clock& clock);

// TamselInput as the IBus engine of the source registered for `bundleIdentifier` (the first one
// `desktop.inputSources` lists), this program as its executable; the client's bundle identifier
// is the frontmost application's and rectangles turn over the first screen of `desktop.workspace`.
// None when no such source is registered or the daemon refused the component.
std::unique_ptr<input_method_kit::IMKServer> makeIBusIMKServer(const Desktop& desktop, const std::string& name,
                                                               const std::string& bundleIdentifier,
                                                               sim::SimDeskClient::Delivery main,
                                                               input_method_kit::IMKServer::ControllerFactory factory,
                                                               Clock& clock);

}  // namespace tamsel::platform::desktop
