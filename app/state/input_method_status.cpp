#include "app/state/input_method_status.h"

#include "app/bridge/installation/input_method_control.h"

namespace tamsel::app {

bool ControlInputMethodStatus::isInputMethodEnabled() const { return control_.isInputMethodEnabled(); }
bool ControlInputMethodStatus::refreshInputMethodState() { return control_.refreshInputMethodState(); }
bool ControlInputMethodStatus::needsLogout() { return control_.needsLogout(); }

}  // namespace tamsel::app
