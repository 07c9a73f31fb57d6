#include "app/runtime/tamsel_runtime.h"

#include <atomic>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include "platform/async/cancellation.h"
#include "platform/async/continuation.h"
#include "platform/base/check.h"

namespace tamsel::app {

namespace fs = std::filesystem;
using platform::async::Async;
using platform::async::CheckedContinuation;
using Event = TamselResidentCoordinatorEvent;

namespace {

std::atomic<RuntimeEngine*> lastEngine{nullptr};

// Shortest decimal form with at least one fractional digit: 0.0, 1.25.
std::string decimal(double value) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value);
  std::string result(text, written.ptr);
  if (result.find_first_of(".en") == std::string::npos) result += ".0";
  return result;
}

// Gives the main thread up once and comes back after the work queued before it.
Async<void> nextMainTurn(platform::async::MainActor& main) {
  co_await platform::async::withCheckedContinuation<void>([&main](CheckedContinuation<void> resume) {
    main.queue().async([resume]() mutable { resume.resume(); });
  });
}

}  // namespace

TamselRuntime::TamselRuntime(Collaborators collaborators) : collaborators_(std::move(collaborators)) {
  Collaborators& c = collaborators_;
  auto built = [&c](std::string_view what) {
    if (c.built) c.built(what);
  };
  modelEngine_ = c.makeEngine();
  TAMSEL_CHECK(modelEngine_ != nullptr, "the runtime has a speech engine");
  lastEngine.store(modelEngine_.get());
  backend_ = std::make_shared<InProcessRuntimeBackend>(c.main, c.recordUsage);
  built("backend");
  c.linkService().attach(*modelEngine_);
  auto stream = EventStream::make(platform::async::Buffering::unbounded());
  facade_ = std::make_shared<RuntimeFacade>(backend_, c.main, c.notifications);
  built("facade");
  eventContinuation_.emplace(stream.continuation);
  eventPumpTask_ = platform::async::spawn(
      c.main.executor(), [backend = backend_, events = std::move(stream.stream)]() mutable -> Async<void> {
        // Each event is awaited in the backend before the next is taken; after the stream is
        // finished the buffered ones still come, then nullopt.
        while (auto event = co_await events.next()) {
          auto ingesting = backend->ingest(std::move(*event));
          co_await ingesting;
        }
      });
  built("event pump");
  auto audioEngine = c.makeAudioEngine();
  auto inputClient = c.makeInputClient();
  auto hotkeyMonitor = c.makeHotkeyMonitor();
  auto defaults = c.openDefaults();
  coordinator_ = c.makeCoordinator(CoordinatorParts{std::move(audioEngine), *modelEngine_, std::move(inputClient),
                                                    std::move(hotkeyMonitor), std::move(defaults), eventSink()});
  TAMSEL_CHECK(coordinator_ != nullptr, "the runtime has a coordinator");
}

TamselRuntime::~TamselRuntime() {
  RuntimeEngine* mine = modelEngine_.get();
  lastEngine.compare_exchange_strong(mine, nullptr);
}

TamselRuntime& TamselRuntime::shared(const std::function<Collaborators()>& collaborators) {
  // Lives until the process ends: tasks of the shutdown may still run while it exits.
  static TamselRuntime* const instance = new TamselRuntime(collaborators());
  return *instance;
}

RuntimeEngine* TamselRuntime::engine() { return lastEngine.load(); }

CoordinatorEventSink TamselRuntime::eventSink() const {
  return [events = *eventContinuation_](Event event) { events.yield(std::move(event)); };
}

void TamselRuntime::start() {
  Collaborators& c = collaborators_;
  modelTask_ = platform::async::spawn(
      c.main.executor(), [engine = modelEngine_, events = *eventContinuation_, log = c.log]() -> Async<void> {
        auto progress = engine->setDownloadProgress(
            [events](double fraction, bool waiting) { events.yield({Event::ModelDownloading{fraction, waiting}}); });
        co_await progress;
        auto activity = engine->setPackActivityReport(
            [events](const std::optional<engine::adapter::PackActivity>& report) {
              events.yield({Event::PackActivityReport{report}});
            });
        co_await activity;
        auto loading = engine->loadModel();
        const auto loaded = co_await loading;
        if (!loaded) log(LogLevel::error, "Launch model load failed: " + loaded.error());
      });
  c.observeInputMethodState();
  const std::optional<fs::path> container = c.containerFolder();
  if (!container) {
    c.log(LogLevel::fault, "Tamsel app-group container is unavailable; dictation cannot start");
    return;
  }
  startupTask_ = platform::async::spawn(
      c.main.executor(),
      [container = *container, backend = backend_, coordinator = coordinator_, log = c.log]() -> Async<void> {
        removeRetiredFiles(container, log);
        auto binding = backend->start(*coordinator);
        co_await binding;
        // A shutdown that gave up on this sequence has stopped the coordinator already: starting it
        // now would bring it back after the stop.
        if (platform::async::isCancelled()) co_return;
        auto starting = coordinator->start();
        co_await starting;
      });
}

void TamselRuntime::removeRetiredFiles(const fs::path& container,
                                       const std::function<void(LogLevel, std::string_view)>& log) {
  for (const std::string_view name : retiredItems) {
    const fs::path item = container / name;
    std::error_code error;
    // The item itself, never what a symbolic link points at: removing a link removes only the link.
    const fs::file_status status = fs::symlink_status(item, error);
    if (status.type() == fs::file_type::not_found) continue;
    if (!error) fs::remove_all(item, error);
    if (error) {
      log(LogLevel::error, "Could not remove retired " + std::string(name) + ": " + error.message());
      continue;
    }
    log(LogLevel::info, "Removed retired " + std::string(name));
  }
}

std::string TamselRuntime::describe(const engine::ModelGate::State& state) {
  return std::string("State(busy: ") + (state.busy ? "true" : "false") +
         ", interactiveSessions: " + std::to_string(state.interactiveSessions) +
         ", interactiveWaiting: " + std::to_string(state.interactiveWaiting) +
         ", backgroundWaitedSeconds: " + decimal(state.backgroundWaitedSeconds) + ")";
}

Async<bool> TamselRuntime::stop() {
  Collaborators& c = collaborators_;
  ShutdownClock clock("runtime", c.clock, c.textLog);
  if (startupTask_) startupTask_->cancel();
  if (modelTask_) modelTask_->cancel();

  auto startup = Shutdown::wait(c.main, c.clock, startupLimit,
                                [startupTask = startupTask_, modelTask = modelTask_]() -> Async<void> {
                                  if (startupTask) co_await startupTask->value();
                                  if (modelTask) co_await modelTask->value();
                                });
  clock.step("startup and model load", co_await startup);

  auto drain = Shutdown::wait(c.main, c.clock, drainLimit, [backend = backend_]() -> Async<void> {
    auto draining = backend->beginDrainingForUpdate();
    co_await draining;
  });
  clock.step("runtime drain", co_await drain);

  c.linkService().stop();
  clock.step("phone link", true);

  auto coordinatorStop = coordinator_->stop();
  co_await coordinatorStop;
  clock.step("dictation coordinator", true);

  eventContinuation_->finish();  // nothing enters the stream any more; what it holds still goes
  auto pump = Shutdown::wait(c.main, c.clock, pumpLimit, [pumpTask = *eventPumpTask_]() -> Async<void> {
    co_await pumpTask.value();
  });
  clock.step("event pump", co_await pump);

  auto quiescing = quiesceModel(clock);
  const bool quiesced = co_await quiescing;
  clock.done();
  co_return quiesced;
}

Async<bool> TamselRuntime::quiesceModel(ShutdownClock& clock) {
  Collaborators& c = collaborators_;
  platform::async::MainActor& main = c.main;
  // Does no work on the engine: it answers whether the main thread still gets a turn in time.
  auto engineStep = Shutdown::wait(main, c.clock, engineLimit, [&main]() -> Async<void> {
    auto turn = nextMainTurn(main);
    co_await turn;
  });
  const bool engineResult = co_await engineStep;
  clock.step("model engine", engineResult);

  // The close blocks, so it waits on a pool thread while the main thread stays free.
  engine::ModelGate& gate = c.gate;
  const double timeout = engineResult ? gateTimeoutSeconds : hurriedGateTimeoutSeconds;
  auto closing = platform::async::withCheckedContinuation<bool>([&gate, timeout](CheckedContinuation<bool> answer) {
    platform::async::detached([&gate, timeout, answer]() mutable -> Async<void> {
      answer.resume(gate.closeForExit(timeout));
      co_return;
    });
  });
  const bool gateResult = co_await closing;
  clock.step("model gate", gateResult);
  if (!gateResult) c.textLog("SHUTDOWN: model gate still busy: " + describe(gate.state()));
  co_return engineResult && gateResult;
}

}  // namespace tamsel::app
