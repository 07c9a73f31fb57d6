// Start-up, the setup check and the permission re-check on activation, the runtime notices the
// coordinator posts, the Scratchpad and the pack commands without a result.
#include <string>

#include "app/bridge/installation/input_method_control.h"
#include "app/state/app_state.h"
#include "ime-model/text/unicode_text.h"
#include "platform/async/task.h"

namespace tamsel::app {

using platform::session::Notification;

namespace {

// The setup's order: the earlier of two steps.
OnboardingStep earlier(OnboardingStep a, OnboardingStep b) { return static_cast<int>(b) < static_cast<int>(a) ? b : a; }

// A user-information entry that names an application; "that app" when it is missing.
std::string appName(const Notification& notification) {
  auto found = notification.userInfo.find("app");
  return found == notification.userInfo.end() ? "that app" : found->second;
}

// Trims white space and line breaks (Unicode's) from both ends.
std::string trimmed(std::string_view text) {
  namespace unicode = ime_model::unicode;
  const auto characters = unicode::graphemes(text);
  auto blank = [](std::string_view c) { return unicode::isWhitespace(c) || unicode::isLineBreak(c); };
  std::size_t first = 0, last = characters.size();
  while (first < last && blank(characters[first])) ++first;
  while (last > first && blank(characters[last - 1])) --last;
  if (first == last) return {};
  const char* begin = characters[first].data();
  const char* end = characters[last - 1].data() + characters[last - 1].size();
  return std::string(begin, end);
}

std::string_view name(MicrophoneAuthorization authorization) {
  switch (authorization) {
    case MicrophoneAuthorization::notDetermined: return "notDetermined";
    case MicrophoneAuthorization::restricted: return "restricted";
    case MicrophoneAuthorization::denied: return "denied";
    case MicrophoneAuthorization::authorized: return "authorized";
    case MicrophoneAuthorization::unknown: break;
  }
  return "unknown";
}

std::string_view name(AccessibilityTrust trust) {
  switch (trust) {
    case AccessibilityTrust::notTrusted: return "notTrusted";
    case AccessibilityTrust::trusted: return "trusted";
    case AccessibilityTrust::unknown: break;
  }
  return "unknown";
}

}  // namespace

void AppState::beginStartup() {
  keepTextsAwaitingDelivery();
  textLog("attaching to the in-process runtime");
  runtime_->start();
  // After this turn of the main queue, not inside the start-up.
  std::weak_ptr<AppState> weak = weak_from_this();
  main_.queue().async([weak] {
    if (auto self = weak.lock()) self->checkPermissions("launch");
  });
}

void AppState::checkPermissions(const std::string& reason) {
  // In this order: the input method is read afresh only when both permissions hold and its cached flag is off.
  const bool granted = permissions_.microphoneAuthorization() == MicrophoneAuthorization::authorized &&
                       permissions_.isProcessTrusted() &&
                       (inputMethod_.isInputMethodEnabled() || inputMethod_.refreshInputMethodState());
  std::optional<OnboardingStep> needed;
  if (!granted)
    needed = OnboardingStep::permissions;
  else if (inputMethod_.needsLogout())
    needed = OnboardingStep::logout;
  OnboardingStep step;
  if (onboardingCompleted_) {
    if (!needed) return;
    step = *needed;
  } else {
    step = earlier(needed.value_or(OnboardingStep::logout), onboardingReached_);
  }
  textLog("SETUP: " + reason + ": opening at " + std::string(name(step)));
  onboarding_.present(*this, step);
}

void AppState::recheckPermissions() {
  RuntimeReadiness readiness = serviceReadiness_;
  readiness.microphoneAuthorization = permissions_.microphoneAuthorization();
  readiness.accessibilityTrust = permissions_.isProcessTrusted() ? AccessibilityTrust::trusted : AccessibilityTrust::notTrusted;
  if (readiness == serviceReadiness_) return;
  textLog("SETUP: app active: microphone " + std::string(name(readiness.microphoneAuthorization)) + ", accessibility " +
          std::string(name(readiness.accessibilityTrust)));
  setServiceReadiness(readiness);
}

void AppState::setScratchpadText(std::string value) {
  const bool changed = value != scratchpadText_;
  assign(scratchpadText_, std::move(value), AppStateField::scratchpadText);
  // Saved before "UNDELIVERED: kept" is logged and the notice shown: what the user is told is kept is on disk.
  if (changed && scratchpadFile_) scratchpadSaved_ = scratchpadFile_->save(scratchpadText_);
}

void AppState::keepUndelivered(const std::string& text, const std::string& app, const std::optional<platform::Uuid>& entry) {
  const std::string kept = trimmed(text);
  if (!kept.empty()) {
    setScratchpadText(scratchpadText_.empty() ? kept : scratchpadText_ + "\n\n" + kept);
    textLog("UNDELIVERED: kept len=" + std::to_string(ime_model::unicode::utf16Length(kept)) + " from " + app + " in the Scratchpad");
    notifier_.undelivered(app);
  }
  // A Scratchpad the file did not take (a full disk) leaves the entry: the next start keeps it.
  if (entry && journal_ && (kept.empty() || !scratchpadFile_ || scratchpadSaved_)) journal_->remove(*entry);
}

void AppState::keepTextsAwaitingDelivery() {
  if (!journal_) return;
  for (const auto& entry : journal_->read()) {
    textLog("JOURNAL: a dictation for " + entry.app + " was awaiting delivery when Tamsel ended; it goes to the Scratchpad");
    keepUndelivered(entry.text, entry.app, entry.dictation);
  }
}

// Static, so that its frame holds copies and never the state itself.
platform::async::Async<void> AppState::runPackCommand(std::shared_ptr<RuntimeFacade> runtime, std::weak_ptr<AppState> weak,
                                                      platform::async::Async<RuntimeFacade::CommandResult> (RuntimeFacade::*command)(),
                                                      std::string failure) {
  auto done = co_await ((*runtime).*command)();
  if (done) co_return;
  if (auto self = weak.lock()) self->textLog(failure + done.error().description());
}

void AppState::loadModelAtStartup() {
  platform::async::spawn(main_.executor(), runPackCommand(runtime_, weak_from_this(), &RuntimeFacade::reloadActivePack,
                                                          "SERVICE: failed to reload active pack: "));
}

void AppState::switchPack() {
  platform::async::spawn(main_.executor(),
                         runPackCommand(runtime_, weak_from_this(), &RuntimeFacade::switchPack, "SERVICE: pack switch: "));
}

platform::async::Async<void> AppState::switchThenNotify(std::shared_ptr<RuntimeFacade> runtime, std::weak_ptr<AppState> weak) {
  auto done = co_await runtime->switchPack();
  auto self = weak.lock();
  if (!self) co_return;
  if (!done) {
    self->textLog("SERVICE: pack switch: " + done.error().description());
    co_return;
  }
  if (!self->notifyWhenModelReady_) co_return;  // posted on the change to loaded, or never asked for
  self->setNotifyWhenModelReady(false);
  self->modelReadyNotification_.post();
}

void AppState::switchToInstalledPack() {
  platform::async::spawn(main_.executor(), switchThenNotify(runtime_, weak_from_this()));
}

void AppState::installModelNotReadyObserver() {
  std::weak_ptr<AppState> weak = weak_from_this();
  auto onMain = platform::session::deliverOn(main_.queue());
  modelNotReadyObserver_ = notifications_.addObserver(std::string(modelNotReadyNotification), onMain, [weak](const Notification&) {
    auto self = weak.lock();
    if (!self) return;
    std::weak_ptr<AppState> retryWeak = weak;
    self->notifier_.modelNotReady(self->modelStatus_, self->packActivity_, [retryWeak] {
      if (auto state = retryWeak.lock()) state->loadModelAtStartup();
    });
  });
  relaunchObserver_ = notifications_.addObserver(std::string(inputMethodNeedsAppRelaunchNotification), onMain,
                                                 [weak](const Notification& notification) {
                                                   if (auto self = weak.lock()) self->notifier_.reopenApp(appName(notification));
                                                 });
  undeliveredObserver_ = notifications_.addObserver(std::string(dictationUndeliveredNotification), onMain,
                                                    [weak](const Notification& notification) {
                                                      auto text = notification.userInfo.find("text");
                                                      if (text == notification.userInfo.end()) return;
                                                      auto journal = notification.userInfo.find("journal");
                                                      std::optional<platform::Uuid> entry;
                                                      if (journal != notification.userInfo.end()) entry = platform::Uuid::parse(journal->second);
                                                      if (auto self = weak.lock()) self->keepUndelivered(text->second, appName(notification), entry);
                                                    });
  passwordFieldObserver_ = notifications_.addObserver(std::string(passwordFieldRefusedNotification), onMain,
                                                      [weak](const Notification& notification) {
                                                        if (auto self = weak.lock()) self->notifier_.passwordFieldRefused(appName(notification));
                                                      });
}

void AppState::installInputMethodObserver() {
  namespace Names = bridge::installation::InputMethodNotifications;
  std::weak_ptr<AppState> weak = weak_from_this();
  auto onMain = platform::session::deliverOn(main_.queue());
  inputMethodStateObserver_ = notifications_.addObserver(std::string(Names::stateChanged), onMain, [weak](const Notification&) {
    if (auto self = weak.lock()) self->setInputMethodEnabled(self->inputMethod_.isInputMethodEnabled());
  });
  inputMethodObserver_ = notifications_.addObserver(std::string(Names::needsApproval), onMain, [weak](const Notification&) {
    if (auto self = weak.lock()) self->checkPermissions("a dictation could not start");
  });
}

void AppState::installPermissionRecheck() {
  std::weak_ptr<AppState> weak = weak_from_this();
  becameActiveObserver_ = notifications_.addObserver(std::string(didBecomeActiveNotification),
                                                     platform::session::deliverOn(main_.queue()), [weak](const Notification&) {
                                                       if (auto self = weak.lock()) self->recheckPermissions();
                                                     });
}

}  // namespace tamsel::app
