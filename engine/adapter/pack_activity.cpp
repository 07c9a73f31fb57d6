#include "engine/adapter/pack_activity.h"

#include <string>

namespace tamsel::engine::adapter {

int PackActivity::wholePercentage(double fraction) {
  // `fraction < 1` is false for NaN, which therefore shows 100.
  const double percent = fraction < 1 ? (fraction < 0 ? 0.0 : fraction) * 100 : 100.0;
  return static_cast<int>(percent);
}

std::string PackActivity::line() const {
  struct Line {
    const PackActivity& activity;
    std::string operator()(const Downloading& phase) const {
      return "Downloading " + activity.title + " \u00B7 " + std::to_string(wholePercentage(phase.fraction)) + "%";
    }
    std::string operator()(const WaitingForNetwork& phase) const {
      return "Waiting for the network \u00B7 " + std::to_string(wholePercentage(phase.fraction)) + "%";
    }
    std::string operator()(const Failed&) const { return activity.title + " didn\u2019t load"; }
    std::string operator()(const Notice& phase) const { return phase.text; }
    std::string operator()(const Switching&) const { return "Switching to " + activity.title; }
  };
  return std::visit(Line{*this}, phase);
}

}  // namespace tamsel::engine::adapter
