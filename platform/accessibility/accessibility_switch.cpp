#include "platform/accessibility/accessibility_switch.h"

#include <system_error>
#include <utility>

#include "platform/base/file.h"

namespace tamsel::platform::accessibility {

namespace {
constexpr std::string_view unknownWithout =
    "; a Qt password field is known as one only where Qt's own accessibility is on";
}  // namespace

AccessibilityKeptOn::AccessibilityKeptOn(std::unique_ptr<AccessibilitySwitch> desktopSwitch, std::filesystem::path marker,
                                         Log log)
    : switch_(std::move(desktopSwitch)), marker_(std::move(marker)), log_(std::move(log)) {
  auto status = switch_->read();
  if (!status) {
    log_("ACCESSIBILITY: the desktop's accessibility switch cannot be read (" + status.error() + ")" +
         std::string(unknownWithout));
    return;
  }
  std::error_code error;
  const bool markerFound = std::filesystem::exists(marker_, error);
  if (status->enabled) {
    switchedOn_ = markerFound;
    log_(markerFound ? "ACCESSIBILITY: the desktop's accessibility is on from an earlier run that did not switch it "
                       "back off; off again at quit"
                     : "ACCESSIBILITY: the desktop's accessibility is on already; left as it is");
    return;
  }
  // The marker first: a run killed right after the switch still leaves it for the next start.
  auto written = writeFileAtomically(marker_, "the desktop's accessibility was switched on by this program\n", 0600);
  if (!written) log_("ACCESSIBILITY: " + written.error().description() + ": a killed run would leave accessibility on");
  if (auto set = switch_->setEnabled(true); !set) {
    std::filesystem::remove(marker_, error);
    log_("ACCESSIBILITY: cannot switch the desktop's accessibility on (" + set.error() + ")" + std::string(unknownWithout));
    return;
  }
  switchedOn_ = true;
  log_("ACCESSIBILITY: switched the desktop's accessibility on, so that password fields of every toolkit are known "
       "(programs started from now on); off again at quit");
}

void AccessibilityKeptOn::restore() {
  if (!switchedOn_) return;
  switchedOn_ = false;
  std::error_code error;
  if (auto status = switch_->read(); status && status->screenReaderEnabled) {
    std::filesystem::remove(marker_, error);
    log_("ACCESSIBILITY: the desktop's accessibility stays on: a screen reader runs");
    return;
  }
  if (auto set = switch_->setEnabled(false); !set) {
    // The marker stays: the next start takes the switch over and tries again at its quit.
    log_("ACCESSIBILITY: cannot switch the desktop's accessibility back off (" + set.error() + ")");
    return;
  }
  std::filesystem::remove(marker_, error);
  log_("ACCESSIBILITY: switched the desktop's accessibility back off");
}

}  // namespace tamsel::platform::accessibility
