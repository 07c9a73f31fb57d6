#include "app/bridge/installation/tamsel_input_setup_result.h"

namespace tamsel::app::bridge::installation {

std::string enabledRecordEntriesText(int listed) {
  return std::to_string(listed) + (listed == 1 ? " entry" : " entries") + " in AppleEnabledThirdPartyInputSources";
}

std::string TamselInputSetupResult::summary() const {
  using R = TamselInputSetupResult;
  struct Summary {
    std::string operator()(const R::On&) const { return "on (selected)"; }
    std::string operator()(const R::Cancelled&) const { return "cancelled (setup request ended)"; }
    std::string operator()(const R::ContainerUnresolved&) const { return "failed: group container URL unresolved"; }
    std::string operator()(const R::NotEnabled&) const { return "not enabled (outside setup, untouched)"; }
    std::string operator()(const R::NoSources&) const { return "failed: registered, but TIS lists no source"; }
    std::string operator()(const R::ConsentNotGiven&) const { return "not on: System Settings' Allow was not given"; }
    std::string operator()(const R::BundleMissing& c) const { return "failed: bundle missing at " + c.path; }
    std::string operator()(const R::RegisterFailed& c) const {
      return "failed: TISRegisterInputSource " + std::to_string(c.status);
    }
    std::string operator()(const R::ConsentRequestFailed& c) const {
      return "failed: could not ask System Settings: " + c.text;
    }
    std::string operator()(const R::EnableFailed& c) const {
      return "failed: TISEnableInputSource " + std::to_string(c.status);
    }
    std::string operator()(const R::NotSelectCapable& c) const {
      return "failed: " + std::to_string(c.sources) + " source(s), none select-capable; " +
             enabledRecordEntriesText(c.listed);
    }
    std::string operator()(const R::SelectFailed& c) const {
      return "failed: TISSelectInputSource " + std::to_string(c.status);
    }
  };
  return std::visit(Summary{}, value);
}

}  // namespace tamsel::app::bridge::installation
