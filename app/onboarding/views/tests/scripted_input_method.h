#pragma once
#include "app/onboarding/views/input_method_enabler.h"
#include "platform/async/sleep.h"

namespace tamsel::app::onboarding_views {

using R = TamselInputSetupResult;

// The client as a script: what each registration answers, what each read finds, the entries listed.
class ScriptedInputMethod final : public SetupInputMethod {
 public:
  platform::async::Async<R> ensureIMERegistered(bool) override {
    ++registrations;
    if (answersAfter != nullptr) (void)co_await platform::async::sleep(answerDelay, *answersAfter);
    co_return answer;
  }
  bool refreshInputMethodState() override { return enabled; }
  bool engineNamed() override { return named.value_or(enabled); }
  bool desktopAsksToAllow() override { return asks; }
  platform::async::Async<int> tamselRecordEntries() override { co_return entries; }
  std::optional<Date> loginStartedAt() override { return loginStart; }

  R answer = R::on();
  bool enabled = false;
  std::optional<bool> named;  // IBus's global engine is Tamsel's (none: as enabled says)
  bool asks = true;
  int entries = 0;
  int registrations = 0;
  std::optional<Date> loginStart;
  // A registration that answers only once this clock has moved on by the delay (the desktop asking).
  platform::Clock* answersAfter = nullptr;
  platform::Clock::Duration answerDelay{};
};

}  // namespace tamsel::app::onboarding_views
