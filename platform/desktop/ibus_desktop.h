#pragma once
// The IBus side of a real desktop, for a program that found an IBus daemon (input_method_kit::
// ibusAddress()): its input sources and the input method's server.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace tamsel::platform::desktop {

// Where registrations are written: the first folder of $IBUS_COMPONENT_PATH, else
// $XDG_DATA_HOME/ibus/component (~/.local/share/ibus/component). The daemon (1.5.27) reads a user
// folder only when $IBUS_COMPONENT_PATH names it; elsewhere it knows the engine only once
// TamselInput has registered it on the bus.
std::filesystem::path ibusComponentFolder();

// The folders the daemon reads components from: those $IBUS_COMPONENT_PATH names, else IBus's own
// (/usr/share/ibus/component).
std::vector<std::filesystem::path> ibusDaemonComponentFolders();

// The component this installation installed (platform::installedInputMethodComponent) when the
// daemon reads its folder; registering its engine then writes nothing.
std::optional<std::filesystem::path> installedIBusComponent();

// The program that a component in the daemon's folders names for the input method `bundleIdentifier`
// (a package's TamselInput), when there is one.
std::optional<std::filesystem::path> systemInputMethodProgram(const std::string& bundleIdentifier);

// The daemon's engines as the input sources; none (the reason logged) when no daemon answers.
std::unique_ptr<input_sources::InputSources> connectIBusInputSources(session::NotificationCenter& center, Clock& clock);

// TamselInput as the IBus engine of the source registered for `bundleIdentifier` (the first one
// `desktop.inputSources` lists), this program as its executable; the client's bundle identifier
// is the frontmost application's and rectangles turn over the first screen of `desktop.workspace`.
// `note` is told when the focused field turns out secure (IBusInputMethodOptions::note).
// None when no such source is registered or the daemon refused the component.
std::unique_ptr<input_method_kit::IMKServer> makeIBusIMKServer(const Desktop& desktop, const std::string& name,
                                                               const std::string& bundleIdentifier,
                                                               sim::SimDeskClient::Delivery main,
                                                               input_method_kit::IMKServer::ControllerFactory factory,
                                                               Clock& clock, std::function<void(const std::string&)> note);

}  // namespace tamsel::platform::desktop
