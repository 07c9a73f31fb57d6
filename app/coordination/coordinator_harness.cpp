// ResidentDictationCoordinator: the automation hook of canary builds. Another process of this user
// sends a WAV path; the coordinator dictates it hands-free into the frontmost application and
// answers with the final text. The hook is switched on by a marker in the private runtime folder.
#include "app/coordination/harness_request.h"
#include "app/coordination/resident_coordinator.h"
#include "platform/async/sleep.h"
#include "platform/os/user_folders.h"

namespace tamsel::app::coordination {

using platform::async::Async;
using platform::session::deliverOn;
using Case = HotkeyState<std::shared_ptr<Session>>::Case;

std::optional<std::filesystem::path> ResidentDictationCoordinator::defaultHarnessMarkerURL() {
  auto folder = platform::userRuntimeFolder();
  if (!folder) return std::nullopt;
  return *folder / "harness-enabled";
}

void ResidentDictationCoordinator::installTestHarnessHookIfEnabled() {
  if (!setup_.canary || !setup_.distributedNotifications || harnessInstalled()) return;
  const auto marker = setup_.harnessMarkerURL();
  if (!marker || !harnessMarkerAccepted(*marker)) return;
  info("Installed lifecycle harness enabled");
  for (const bool dictate : {true, false}) {
    auto token = setup_.distributedNotifications->addObserver(
        std::string(dictate ? harnessDictateNotification : harnessReadinessRequestNotification), deliverOn(setup_.main.queue()),
        [weak = weak_from_this(), main = &setup_.main, dictate](const platform::session::Notification& notice) {
          platform::async::spawn(main->executor(), [weak, dictate, info = notice.userInfo]() -> Async<void> {
            auto self = weak.lock();
            if (!self) co_return;
            if (dictate) {
              self->handleHarnessDictate(info);
            } else {
              self->handleHarnessReadiness(info);
            }
          });
        });
    if (token) harnessObservers_.push_back(*token);
  }
}

void ResidentDictationCoordinator::removeTestHarnessHook() {
  if (setup_.distributedNotifications)
    for (const auto& token : harnessObservers_) setup_.distributedNotifications->removeObserver(token);
  harnessObservers_.clear();
  harnessDoneHandlers_.clear();
  completedHarnessTranscripts_.clear();
}

bool ResidentDictationCoordinator::harnessReady() const {
  return hotkeyState_.which() == Case::idle && modelReady_ && !finalizingSession_ && conversePredecessors_.empty() &&
         !isStopping_;
}

void ResidentDictationCoordinator::handleHarnessReadiness(const platform::session::UserInfo& info) {
  const auto request = info.find("requestID");
  if (request == info.end()) return;
  setup_.distributedNotifications->post(harnessReadinessStatusNotification,
                                        {{"requestID", request->second}, {"ready", harnessReady() ? "1" : "0"}});
}

void ResidentDictationCoordinator::handleHarnessDictate(const platform::session::UserInfo& info) {
  const auto wav = info.find("wav");
  const auto request = info.find("requestID");
  if (wav == info.end() || request == info.end()) return;
  std::optional<std::string> maxSeconds;
  if (auto found = info.find("maxSeconds"); found != info.end()) maxSeconds = found->second;
  auto samples = loadHarnessAudio(wav->second, maxSeconds);
  const HarnessRequest values = harnessRequestOf(info);
  auto* center = setup_.distributedNotifications;
  std::function<void(std::string)> answer = [center, id = request->second](std::string transcript) {
    center->post(harnessDoneNotification, {{"requestID", id}, {"transcript", std::move(transcript)}});
  };
  if (samples.empty() || !harnessReady()) {
    answer("");
    return;
  }
  const TargetApp target = frontmostTarget();
  const SessionRef session = makeSession(target, capture::CaptureOrigin{capture::CaptureOrigin::Microphone{}});
  session->inject(Session::Injection{std::move(samples), values.endMode, values.rateMultiple});
  harnessDoneHandlers_[session->id()] = std::move(answer);
  (void)startHandsFree(target, session);
}

void ResidentDictationCoordinator::recordHarnessTranscript(const platform::Uuid& id, std::string text) {
  if (harnessDoneHandlers_.contains(id)) completedHarnessTranscripts_[id] = std::move(text);
}

void ResidentDictationCoordinator::answerHarnessRequest(const platform::Uuid& id) {
  auto handler = harnessDoneHandlers_.extract(id);
  auto text = completedHarnessTranscripts_.extract(id);
  if (handler.empty()) return;
  runAuxiliary([answer = std::move(handler.mapped()), transcript = text.empty() ? std::string() : std::move(text.mapped()),
                clock = &setup_.clock]() -> Async<void> {
    auto waiting = platform::async::sleep(harnessAnswerDelay, *clock);
    if (!co_await waiting) co_return;  // the stop: requests still running get no answer
    answer(transcript);
  });
}

}  // namespace tamsel::app::coordination
