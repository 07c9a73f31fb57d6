#pragma once
// The left-context decision of a new route, with the input method's report taken from the socket
// server: what it said of the client's text in its last phase reply. Main thread.
#include <optional>
#include <string_view>

#include "app/bridge/tamsel_ipc_server.h"
#include "app/capture/field/left_context_gate.h"

namespace tamsel::app::bridge {

field::LeftContextGate::Decision decideLeftContext(const TamselIPCServer& server,
                                                   const std::optional<field::InsertionContext>& ax,
                                                   std::string_view bound);

}  // namespace tamsel::app::bridge
