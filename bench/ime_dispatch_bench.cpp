// The input method's main-thread work on an in-memory desktop: one setMarkedText message through
// the dispatch into the Bridge (with the frame it starts), and one reveal frame of a dictation
// that keeps growing. Both must stay well under 1 ms.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "input-method/bridge.h"
#include "input-method/ime_dispatch.h"
#include "input-method/main_stall_watchdog.h"
#include "input-method/tamsel_input_controller.h"
#include "input-method/tests/manual_main.h"
#include "input-method/tests/memory_desk.h"
#include "platform/desktop/desktop.h"
#include "platform/session/notification_center.h"

namespace {

using namespace tamsel;
using namespace tamsel::input_method;

// A text editor field focused under the input method, a live route on it, nothing logged.
struct Desk : input_method::testing::MemoryDesk {
  input_method::testing::ManualMain main;
  std::size_t sent = 0;
  std::function<void(const protocol::InputToTamsel&)> send = [this](const protocol::InputToTamsel&) { ++sent; };
  std::function<void(const std::string&)> log = [](const std::string&) {};
  Bridge bridge{{log, send, *desk.workspace, main.queue(), clock}};
  MainStallWatchdog watchdog{main.queue(), clock, log};
  ControllerContext context{bridge, watchdog, send, log};
  ImeDispatch dispatch{bridge, watchdog, main.queue(), log, send};
  std::unique_ptr<platform::input_method_kit::IMKServer> server;

  Desk() {
    platform::input_sources::InputSource source{"ime.source", "org.tamsel.inputmethod.Tamsel", "Tamsel", "/x", true};
    desk.inputSources->registerInputSource(source);
    server = platform::desktop::makeIMKServer(desk, "ime_Connection", "org.tamsel.inputmethod.Tamsel",
                                              TamselInputController::factory(context));
    desk.inputSources->select("ime.source");
    world.focusField(field);
    main.runAll();
    deliver(protocol::TamselToInput::SetPhase{1, platform::Uuid::random(), true, "dictating"});
  }
  void deliver(protocol::TamselToInput::Cases message) {
    dispatch.handle(protocol::TamselToInput{std::move(message)}, send);
    main.runAll();
  }
};

// Words of a dictation, the transcript growing by one per message.
std::string transcript(std::size_t words) {
  static const std::vector<std::string> vocabulary{"the", "meeting", "moves", "to", "Thursday", "afternoon,",
                                                   "please", "bring", "the", "draft", "and", "notes."};
  std::string text;
  for (std::size_t i = 0; i < words; ++i) text += (i ? " " : "") + vocabulary[i % vocabulary.size()];
  return text;
}

void BM_SetMarkedTextMessage(benchmark::State& state) {
  Desk desk;
  std::size_t words = 1;
  for (auto _ : state) {
    if (words == 60) {
      state.PauseTiming();
      desk.deliver(protocol::TamselToInput::SetPhase{1, platform::Uuid::random(), true, "dictating"});
      words = 1;
      state.ResumeTiming();
    }
    auto text = transcript(words++);
    desk.deliver(protocol::TamselToInput::SetMarkedText{text, 0, 600, std::nullopt});
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SetMarkedTextMessage);

void BM_RevealFrame(benchmark::State& state) {
  Desk desk;
  std::size_t words = 1;
  for (auto _ : state) {
    if (!desk.bridge.animationRunning()) {
      state.PauseTiming();
      if (words == 60) {
        desk.deliver(protocol::TamselToInput::SetPhase{1, platform::Uuid::random(), true, "dictating"});
        words = 1;
      }
      words += 3;
      desk.deliver(protocol::TamselToInput::SetMarkedText{transcript(words), 0, 2000, std::nullopt});
      state.ResumeTiming();
    }
    desk.clock.advance(Bridge::frameInterval);
    desk.main.runAll();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RevealFrame);

}  // namespace
