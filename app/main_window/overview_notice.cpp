#include "app/main_window/overview_notice.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "app/main_window/overview_problem.h"
#include "app/state/app_state.h"

namespace tamsel::app::main_window {

namespace {

using Mark = NoticeContent::Mark;
using engine::adapter::PackActivity;

double limited(double fraction) { return std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0); }

NoticeContent::Config packNotice(AppState& state, const PackActivity& activity) {
  NoticeContent::Config notice{.mark = Mark::news, .title = activity.line()};
  if (auto* failed = std::get_if<PackActivity::Failed>(&activity.phase)) {
    notice.mark = Mark::problem;
    notice.detail = failed->text;
    notice.action = "Try again";
    notice.perform = [&state] { state.switchPack(); };
    return notice;
  }
  if (auto* downloading = std::get_if<PackActivity::Downloading>(&activity.phase)) notice.progress = limited(downloading->fraction);
  if (auto* waiting = std::get_if<PackActivity::WaitingForNetwork>(&activity.phase)) notice.progress = limited(waiting->fraction);
  if (state.notifyWhenModelReady()) {
    notice.detail = "Tamsel will tell you when it’s ready.";
  } else {
    notice.action = "Tell me when it’s ready";
    // Granted when the desktop can show notifications.
    notice.perform = [&state] {
      state.modelReadyNotification().arm([weak = state.weak_from_this()](bool granted) {
        if (auto held = weak.lock()) held->setNotifyWhenModelReady(granted);
      });
    };
  }
  return notice;
}

NoticeContent::Config offlineNotice(const ModelStatus& status) {
  NoticeContent::Config notice{.mark = Mark::news, .title = "Waiting for the network"};
  if (status.totalBytes < 1) {
    notice.detail = "The speech model comes when you’re back online.";
  } else {
    // Truncated, and not limited to 100.
    const auto percent = static_cast<long long>(static_cast<double>(status.downloadedBytes) /
                                                static_cast<double>(status.totalBytes) * 100.0);
    notice.detail = "The speech model is " + std::to_string(percent) + "% here; the rest comes when you’re back online.";
  }
  return notice;
}

}  // namespace

BottomChoice BottomChoice::current(AppState& state) {
  auto problem = OverviewProblem::current(state);
  // A model on its way (the first start's download) says how far it is rather than that it is missing.
  // A lesson started without a model says so in its own bar, with the way to one.
  if (problem && problem->kind == OverviewProblem::Kind::modelMissing && (state.packActivity() || state.lessons().running()))
    problem.reset();
  if (problem) {
    return {.kind = Kind::notice,
            .notice = NoticeContent::Config{.mark = Mark::problem,
                                            .title = problem->title(),
                                            .detail = problem->detail(),
                                            .action = problem->actionTitle(),
                                            .perform = [&state, problem = *problem] { problem.fix(state, state.onboarding()); }}};
  }
  if (const auto& activity = state.packActivity()) return {.kind = Kind::notice, .notice = packNotice(state, *activity)};
  if (state.modelStatus().kind == ModelStatus::Kind::waitingForNetwork)
    return {.kind = Kind::notice, .notice = offlineNotice(state.modelStatus())};
  if (auto running = state.lessons().running()) return {.kind = Kind::coach, .lesson = running};
  if (auto nudge = state.lessons().nudge()) return {.kind = Kind::nudge, .lesson = nudge};
  return {};
}

}  // namespace tamsel::app::main_window
