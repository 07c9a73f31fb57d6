#pragma once
// The input method over an in-process desktop (memory_desk.h): the input method's server with its
// controllers, the Bridge and the dispatch, and what they send and log.
#include <functional>
#include <vector>

#include "input-method/bridge.h"
#include "input-method/ime_dispatch.h"
#include "input-method/main_stall_watchdog.h"
#include "input-method/tamsel_input_controller.h"
#include "input-method/tests/log_recorder.h"
#include "input-method/tests/manual_main.h"
#include "input-method/tests/memory_desk.h"
#include "platform/desktop/desktop.h"
#include "platform/sim/desk_text.h"
#include "platform/defaults/user_defaults.h"
#include "platform/session/notification_center.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::input_method::testing {

struct ImeTwin : MemoryDesk {
  static constexpr const char* sourceID = "org.tamsel.inputmethod.Tamsel.source";

  LogRecorder log;
  std::vector<protocol::InputToTamsel> sent;
  std::function<void(const protocol::InputToTamsel&)> send = [this](const protocol::InputToTamsel& m) { sent.push_back(m); };
  ManualMain main;
  platform::testing::TempFolder settingsFolder{"ime-settings"};
  std::shared_ptr<platform::UserDefaults> settings = *platform::UserDefaults::openIn(settingsFolder.path(), "group", clock);
  Bridge bridge{{log.sink(), send, *desk.workspace, [](std::function<void()> work) { work(); }, clock, settings, true}};
  MainStallWatchdog watchdog{main.queue(), clock, log.sink()};
  ControllerContext context{bridge, watchdog, send, log.sink()};
  ImeDispatch dispatch{bridge, watchdog, main.queue(), log.sink(), send};
  std::unique_ptr<platform::input_method_kit::IMKServer> server;

  ImeTwin() {
    platform::input_sources::InputSource source{sourceID, "org.tamsel.inputmethod.Tamsel", "Tamsel",
                                                "/opt/tamsel/TamselInput", true};
    desk.inputSources->registerInputSource(source);
    server = platform::desktop::makeIMKServer(desk, "org.tamsel.inputmethod.Tamsel_Connection",
                                              "org.tamsel.inputmethod.Tamsel", TamselInputController::factory(context));
    desk.inputSources->select(sourceID);
  }

  std::vector<std::string> sentNames() const {
    std::vector<std::string> names;
    for (const auto& message : sent) names.emplace_back(message.name());
    return names;
  }
  std::u16string value(std::int64_t id) const { return world.field(id)->value; }
  platform::sim::TextRange marked(std::int64_t id) const { return world.field(id)->marked; }
  // One application message through the dispatch and the main queue; its replies land in `sent`.
  void deliver(protocol::TamselToInput::Cases message) {
    dispatch.handle(protocol::TamselToInput{std::move(message)}, send);
    main.runAll();
  }
  // Messages of one kind that the input method sent.
  template <class Case>
  std::vector<Case> sentOf() const {
    std::vector<Case> found;
    for (const auto& message : sent) {
      if (const auto* value = message.value.template as<Case>()) found.push_back(*value);
    }
    return found;
  }
  // Advances the clock in animation frames.
  void runFrames(int frames) {
    for (int i = 0; i < frames; ++i) clock.advance(Bridge::frameInterval);
  }

  // A live route claimed through the current controller, showing `text` at once as marked text at
  // the caret; the route as the Bridge holds it.
  LiveRoute showLiveRoute(const std::string& text, common::ImePhase phase = common::ImePhase::dictating) {
    auto routeID = platform::Uuid::random();
    bridge.setPhase(phase, routeID, true);
    bridge.updateTranscript(text, 0, 0);
    return std::get<LiveRoute>(bridge.state());
  }
};

}  // namespace tamsel::input_method::testing
