#include "app/bridge/left_context_decision.h"

namespace tamsel::app::bridge {

field::LeftContextGate::Decision decideLeftContext(const TamselIPCServer& server,
                                                   const std::optional<field::InsertionContext>& ax,
                                                   std::string_view bound) {
  return field::LeftContextGate::decide(ax, bound, server.lastClientSelection());
}

}  // namespace tamsel::app::bridge
