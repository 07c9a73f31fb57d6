#include "app/bridge/installation/tamsel_input_setup_result.h"

#include "platform/input_sources/input_sources.h"

namespace tamsel::app::bridge::installation {

std::string enabledRecordEntriesText(int listed) {
  return std::to_string(listed) + (listed == 1 ? " entry" : " entries") + " in IBus's preload-engines";
}

bool TamselInputSetupResult::inputMethodServiceMissing() const {
  const auto* failed = std::get_if<RegisterFailed>(&value);
  return failed != nullptr && failed->status == platform::input_sources::noInputMethodService;
}

std::string TamselInputSetupResult::summary() const {
  using R = TamselInputSetupResult;
  struct Summary {
    std::string operator()(const R::On&) const { return "on (selected)"; }
    std::string operator()(const R::Cancelled&) const { return "cancelled (setup request ended)"; }
    std::string operator()(const R::ContainerUnresolved&) const { return "failed: group container URL unresolved"; }
    std::string operator()(const R::NotEnabled&) const { return "not enabled (outside setup, untouched)"; }
    std::string operator()(const R::NoSources&) const { return "failed: registered, but IBus lists no engine"; }
    std::string operator()(const R::ConsentNotGiven&) const { return "not on: IBus never listed the engine as enabled"; }
    std::string operator()(const R::BundleMissing& c) const { return "failed: bundle missing at " + c.path; }
    std::string operator()(const R::RegisterFailed& c) const {
      return "failed: writing the IBus component " + std::to_string(c.status) +
             (c.status == platform::input_sources::noInputMethodService ? " (no IBus daemon in this session)" : "");
    }
    std::string operator()(const R::ConsentRequestFailed& c) const {
      return "failed: could not ask IBus: " + c.text;
    }
    std::string operator()(const R::EnableFailed& c) const {
      return "failed: adding the engine to IBus's preloaded engines " + std::to_string(c.status);
    }
    std::string operator()(const R::NotSelectCapable& c) const {
      return "failed: " + std::to_string(c.sources) + " source(s), none select-capable; " +
             enabledRecordEntriesText(c.listed);
    }
    std::string operator()(const R::SelectFailed& c) const {
      return "failed: setting IBus's global engine " + std::to_string(c.status);
    }
    std::string operator()(const R::EnabledUnlisted&) const {
      return "failed: the engine was added to IBus's preloaded engines, but IBus does not list it as enabled";
    }
    std::string operator()(const R::NotNamed& c) const {
      return "failed: IBus's global engine is " + (c.engine.empty() ? std::string("none") : c.engine) + ", not Tamsel's";
    }
  };
  return std::visit(Summary{}, value);
}

std::string TamselInputSetupResult::userText() const {
  using R = TamselInputSetupResult;
  struct Text {
    std::string operator()(const R::On&) const { return "Tamsel Input is on"; }
    std::string operator()(const R::Cancelled&) const { return "Setup of Tamsel Input was cancelled"; }
    std::string operator()(const R::ContainerUnresolved&) const { return "Tamsel's shared data folder could not be found"; }
    std::string operator()(const R::NotEnabled&) const { return "Tamsel Input is not turned on"; }
    std::string operator()(const R::NoSources&) const { return "Tamsel Input is registered, but IBus does not list it yet"; }
    std::string operator()(const R::ConsentNotGiven&) const { return "Tamsel Input was not allowed"; }
    std::string operator()(const R::BundleMissing& c) const { return "Tamsel Input is missing at " + c.path; }
    std::string operator()(const R::RegisterFailed& c) const {
      if (c.status == platform::input_sources::noInputMethodService)
        return "The IBus daemon is not running, so Tamsel Input could not be registered";
      return "Tamsel Input could not be registered with IBus (writing its IBus component failed: " +
             std::to_string(c.status) + ")";
    }
    std::string operator()(const R::ConsentRequestFailed& c) const {
      return "Tamsel could not ask your desktop to allow Tamsel Input: " + c.text;
    }
    std::string operator()(const R::EnableFailed& c) const {
      return "IBus did not turn on Tamsel Input (setting its preload-engines answered " + std::to_string(c.status) + ")";
    }
    std::string operator()(const R::NotSelectCapable& c) const {
      return "IBus lists " + std::to_string(c.sources) + " Tamsel Input source(s) but cannot switch to any";
    }
    std::string operator()(const R::SelectFailed& c) const {
      return "IBus did not switch to Tamsel Input (SetGlobalEngine answered " + std::to_string(c.status) + ")";
    }
    std::string operator()(const R::EnabledUnlisted&) const { return "IBus does not list Tamsel Input as enabled"; }
    std::string operator()(const R::NotNamed& c) const {
      return "IBus uses " + (c.engine.empty() ? std::string("no input method") : c.engine) + ", not Tamsel Input";
    }
  };
  return std::visit(Text{}, value);
}

}  // namespace tamsel::app::bridge::installation
