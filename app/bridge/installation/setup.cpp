// The setup half: activation, the full setup, the shared routine and its waits.
#include <system_error>

#include "app/bridge/installation/input_method_control.h"
#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"
#include "platform/base/check.h"
#include "platform/sim/sim_desk_paths.h"

namespace tamsel::app::bridge::installation {

namespace fs = std::filesystem;
using platform::async::Async;
using platform::async::isCancelled;
using Result = TamselInputSetupResult;

InputMethodControl::InputMethodControl(Environment environment) : environment_(std::move(environment)) {
  TAMSEL_CHECK(environment_.mainActor && environment_.clock && environment_.inputSources && environment_.workspace &&
                   environment_.center && environment_.defaults && environment_.installer && environment_.log,
               "the input-method control needs its main actor, clock, registry, workspace, centre, defaults, "
               "installer and log");
}

InputMethodControl::~InputMethodControl() {
  for (const auto& token : stateObservers_) environment_.center->removeObserver(token);
  if (serviceWatch_) serviceWatch_->cancel();
}

bool InputMethodControl::connected() const {
  auto server = server_.lock();
  return server && server->channel() != nullptr;
}

void InputMethodControl::rememberActivation() {
  auto server = server_.lock();
  if (server && server->channel()) activatedGeneration_ = server->connectionGeneration();
}

std::string registeredLine(std::int32_t status) {
  const std::string result = " (result=" + std::to_string(status) + ")";
  if (status == platform::input_sources::noErr) return "IME REGISTER: IBus component in place" + result;
  if (status == platform::input_sources::noInputMethodService)
    return "IME REGISTER: IBus component not written: no IBus daemon answers in this session" + result;
  return "IME REGISTER: IBus component not written: the engine's record was refused or its file could not be written" +
         result;
}

void InputMethodControl::recordEnabledNow() {
  environment_.defaults->set(std::chrono::system_clock::now(), InputMethodDefaultsKeys::enabledAt);
}

std::vector<InputSource> InputMethodControl::listSources() const {
  return environment_.inputSources->list(environment_.bundleID, true);
}

bool InputMethodControl::engineNamed() const {
  const auto sources = listSources();
  return std::any_of(sources.begin(), sources.end(), [](const InputSource& s) { return s.selected; });
}

std::string InputMethodControl::engineInUse() const {
  for (const auto& source : environment_.inputSources->list(std::nullopt, true))
    if (source.selected) return source.sourceID;
  return {};
}

int InputMethodControl::tamselRecordEntries() const {
  return static_cast<int>(environment_.inputSources->list(environment_.bundleID, false).size());
}

std::string describeInputSource(const InputSource& source) {
  return "id=" + (source.sourceID.empty() ? std::string("<unknown>") : source.sourceID) +
         " enabled=" + flag(source.enabled) + " enableCapable=" + flag(source.enableCapable) +
         " selectCapable=" + flag(source.selectCapable) + " selected=" + flag(source.selected);
}

void InputMethodControl::logInputSource(const InputSource& source, std::size_t index) const {
  log("IME REGISTER:   [" + std::to_string(index) + "] " + describeInputSource(source));
}

Async<bool> InputMethodControl::activate() {
  co_await environment_.mainActor->enter();
  auto server = server_.lock();
  const bool isConnected = server && server->channel() != nullptr;
  const bool selected = server && activatedGeneration_ && *activatedGeneration_ == server->connectionGeneration();
  const bool client = server && server->inputMethodReportsClient();
  server.reset();
  if (isConnected && selected && client) {
    log("IME ACTIVATE: selected for this Tamsel Input connection already, client reported; skipping");
    co_return true;
  }
  log("IME ACTIVATE: start connected=" + flag(isConnected) + " selected=" + flag(selected) + " client=" + flag(client));
  if (!environment_.installedIMEURL) {
    log("IME ACTIVATE: could not resolve installed input method URL");
    co_return false;
  }
  const fs::path at = *environment_.installedIMEURL;
  std::error_code error;
  if (!fs::exists(at, error)) {
    log("IME ACTIVATE: installed input method missing at " + at.string());
    co_return false;
  }
  auto registering = ensureIMERegisteredAt(at, false, false);
  const Result result = co_await registering;
  if (!result.isOn()) log("IME ACTIVATE: registration/select did not confirm: " + result.summary());
  if (!isConnected) {
    auto waiting = waitForIMEReady(activationTimeout);
    if (!co_await waiting) {
      log("IME ACTIVATE: IME socket timed out");
      co_return false;
    }
  }
  if (result.isOn()) rememberActivation();
  log("IME ACTIVATE: done");
  co_return true;
}

Async<Result> InputMethodControl::ensureIMERegistered(bool allowForce) {
  co_await environment_.mainActor->enter();
  if (isCancelled()) co_return Result::cancelled();
  Result result{Result::ContainerUnresolved{}};
  if (environment_.installedIMEURL) {
    auto setup = ensureIMERegisteredAt(*environment_.installedIMEURL, true, allowForce);
    result = co_await setup;
  }
  if (isCancelled()) co_return Result::cancelled();
  log("IME REGISTER: result: " + result.summary());
  lastSetupResult_ = result;
  if (result.isOn()) refreshInputMethodState();
  co_return result;
}

Async<Result> InputMethodControl::ensureIMERegisteredAt(fs::path at, bool enableIfNeeded, bool /*allowForce*/) {
  if (isCancelled()) co_return Result::cancelled();
  log("IME REGISTER: installedIME=" + at.string());
  bool exists = registrationExists(at);
  log("IME REGISTER: file exists=" + flag(exists));
  if (!exists) {
    if (enableIfNeeded) exists = environment_.installer->ensureCurrent(at) || installFromSystemCopy(at);
    if (!exists) co_return Result{Result::BundleMissing{at.string()}};
  }
  auto sources = listSources();
  log("IME REGISTER: found " + std::to_string(sources.size()) + " source(s) (includeAll=true)");
  if (!enableIfNeeded && std::none_of(sources.begin(), sources.end(), isInputSourceEnabled)) {
    log("IME REGISTER: Tamsel Input is not enabled; asking the app to guide setup");
    environment_.center->post(InputMethodNotifications::needsApproval);
    co_return Result{Result::NotEnabled{}};
  }
  auto descriptor = platform::sim::readInputMethodDescriptor(at);
  if (!descriptor) log("IME REGISTER: IBus component not written: the record is unreadable: " + descriptor.error().description());
  const std::int32_t registered =
      descriptor ? environment_.inputSources->registerInputSource(*descriptor) : platform::input_sources::paramErr;
  log(registeredLine(registered));
  if (registered != 0) co_return Result{Result::RegisterFailed{registered}};

  sources = listSources();
  log("IME REGISTER: after registration refresh, found " + std::to_string(sources.size()) + " source(s)");
  if (sources.empty()) {
    log("IME REGISTER: FAILED — IBus lists no engine after the component was written");
    co_return Result{Result::NoSources{}};
  }
  for (std::size_t i = 0; i < sources.size(); ++i) logInputSource(sources[i], i);
  if (sources.size() > 1) {
    log("IME REGISTER: duplicate registrations remain; IBus lists the engine more than once");
  }
  if (isCancelled()) co_return Result::cancelled();

  const InputSource source = sources.front();
  if (!isInputSourceEnabled(source)) {
    const int listed0 = tamselRecordEntries();
    const std::int32_t status = environment_.inputSources->enable(source.sourceID);
    log("IME REGISTER: engine added to IBus's preloaded engines, result=" + std::to_string(status));
    if (status != 0) co_return Result{Result::EnableFailed{status}};
    auto after = listSources();
    if (std::any_of(after.begin(), after.end(), isInputSourceEnabled)) {
      recordEnabledNow();
    } else if (!environment_.inputSources->asksBeforeEnabling()) {
      // Nobody is asked, so nothing is pending: the registry keeps its list elsewhere.
      log("IME REGISTER: FAILED — the enable took, but IBus does not list the engine as enabled");
      co_return Result{Result::EnabledUnlisted{}};
    } else {
      log("IME REGISTER: enable pending; waiting for IBus to list the engine as enabled");
      auto waiting = waitForEnabledRecord(listed0, true);
      const bool ok = co_await waiting;
      if (isCancelled()) co_return Result::cancelled();
      if (!ok) {
        consentUnanswered_ = true;
        co_return Result{Result::ConsentNotGiven{}};
      }
      consentUnanswered_ = false;
      recordEnabledNow();
    }
  }
  auto selecting = selectionStage();
  co_return co_await selecting;
}

Async<Result> InputMethodControl::selectionStage() {
  const auto sources = listSources();
  log("IME REGISTER: refreshed source count=" + std::to_string(sources.size()));
  for (std::size_t i = 0; i < sources.size(); ++i) logInputSource(sources[i], i);
  auto capable = std::find_if(sources.begin(), sources.end(), [](const InputSource& s) { return s.selectCapable; });
  if (capable == sources.end()) {
    const int listed = tamselRecordEntries();
    log("IME REGISTER: no select-capable source after enabling; " + enabledRecordEntriesText(listed));
    co_return Result{Result::NotSelectCapable{static_cast<int>(sources.size()), listed}};
  }
  if (isCancelled()) co_return Result::cancelled();
  const bool wasConnected = connected();
  // Where the selection starts the engine's program itself (IBus runs its component's exec), one
  // started here as well would be a second Tamsel Input, refused once it connects.
  const bool selectionStarts = !wasConnected && environment_.inputSources->startsEngineOnSelect();
  if (environment_.installedIMEURL && !selectionStarts) launchTamselInputIfNeeded(*environment_.installedIMEURL);
  if (isCancelled()) co_return Result::cancelled();
  std::int32_t status = environment_.inputSources->select(capable->sourceID);
  log("IME REGISTER: IBus global engine set (show palette), result=" + std::to_string(status));
  if (status != 0 && !wasConnected) {
    // The daemon knows no such engine yet (its component came after the daemon started): a
    // TamselInput started here registers it with the daemon before it connects here.
    if (environment_.installedIMEURL && selectionStarts) launchTamselInputIfNeeded(*environment_.installedIMEURL);
    auto waiting = waitForIMEReady(activationTimeout);
    if (co_await waiting) {
      status = environment_.inputSources->select(capable->sourceID);
      log("IME REGISTER: IBus global engine set once Tamsel Input connected, result=" + std::to_string(status));
    }
    if (isCancelled()) co_return Result::cancelled();
  }
  Result result = Result::on();
  if (status != 0) {
    const auto [exit, output] = selectInFreshProcess();
    log("IME REGISTER: select from a fresh process: " + output + " (exit " + std::to_string(exit) + ")");
    if (exit != 0) result = Result{Result::SelectFailed{status}};
  }
  if (result.isOn()) {
    // "On" is the registry's own word: its engine in use is Tamsel's.
    const std::string engine = engineInUse();
    if (!engineNamed()) {
      log("IME REGISTER: FAILED — the selection answered, but IBus's global engine is " +
          (engine.empty() ? std::string("none") : engine));
      result = Result{Result::NotNamed{engine}};
    }
  }
  co_return finishSelection(result, false);
}

Async<bool> InputMethodControl::waitForEnabledRecord(int above, bool checkSources) {
  if (isCancelled()) {
    log("IME CONSENT: wait cancelled after 0 s, not listed");
    co_return false;
  }
  platform::Clock& clock = *environment_.clock;
  for (int waited = 0;;) {
    auto pause = platform::async::sleep(std::chrono::seconds(1), clock);
    (void)co_await pause;  // a cancelled sleep ends early; the check below tells
    if (isCancelled()) {
      log("IME CONSENT: wait cancelled after " + std::to_string(waited) + " s, not listed");
      co_return false;
    }
    waited += 1;
    bool listed = false;
    if (checkSources) {
      const auto sources = listSources();
      listed = std::any_of(sources.begin(), sources.end(), isInputSourceEnabled);
    }
    if (!listed) listed = tamselRecordEntries() > std::max(above, 0);
    if (listed) {
      log("IME CONSENT: listed after " + std::to_string(waited) + " s");
      co_return true;
    }
    if (isCancelled()) {
      log("IME CONSENT: wait cancelled after " + std::to_string(waited) + " s, not listed");
      co_return false;
    }
  }
}

Async<bool> InputMethodControl::waitForIMEReady(platform::Clock::Duration timeout) {
  platform::Clock& clock = *environment_.clock;
  const auto deadline = clock.now() + timeout;
  while (clock.now() < deadline) {
    if (connected()) co_return true;
    auto pause = platform::async::sleep(std::chrono::milliseconds(100), clock);
    (void)co_await pause;
  }
  co_return connected();
}

void InputMethodControl::launchTamselInputIfNeeded(const fs::path& at) {
  if (connected()) {
    log("IME LAUNCH: already connected, skipping");
    return;
  }
  auto descriptor = platform::sim::readInputMethodDescriptor(at);
  log("IME LAUNCH: opening " + (descriptor ? descriptor->executable : at.string()));
  auto opened = descriptor ? environment_.inputSources->openApplication(descriptor->executable)
                           : std::expected<std::int32_t, std::string>(std::unexpected(descriptor.error().description()));
  log(opened ? std::string("IME LAUNCH: launched ok") : "IME LAUNCH: failed: " + opened.error());
}

bool InputMethodControl::installFromSystemCopy(const fs::path& to) {
  const auto& installer = environment_.systemInstaller;
  auto program = installer ? installer->program() : std::nullopt;
  std::error_code error;
  if (!program || !fs::exists(*program, error)) {
    log("IME REGISTER: no system copy at " +
        (program ? program->string() : installer ? installer->environment().installation.folder.string() : "?"));
    return false;
  }
  // The system copy is checked against its manifest as this installation's own program is.
  if (!installer->ensureCurrent(to) || !registrationExists(to)) {
    log("IME REGISTER: copying the system copy failed: " + program->string() + " was not registered");
    return false;
  }
  log("IME REGISTER: installed from the system copy " + program->string());
  return true;
}

Result InputMethodControl::finishSelection(Result result, bool /*forced*/) const {
  return isCancelled() ? Result::cancelled() : result;
}

}  // namespace tamsel::app::bridge::installation
