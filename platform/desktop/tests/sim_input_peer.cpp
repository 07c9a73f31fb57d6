// A stand-in for TamselInput on the simulated desktop, started by the broker when its source is
// selected: its controllers consume typed characters into marked text, commit it when asked, and
// pass every other key on. Prints "ime ready", then "ime activate <field>", "ime handle <key code>
// consumed=<0|1>", "ime commit <field>" and "ime close".
#include <nlohmann/json.hpp>

#include "platform/async/main_queue.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/tests/peer_output.h"
#include "platform/sim/desk_text.h"

using namespace tamsel::platform;
using namespace tamsel::platform::input_method_kit;
using desktop::testing::say;

namespace {

class Composer final : public IMKInputController {
 public:
  using IMKInputController::IMKInputController;
  void activateServer(IMKTextInput& sender) override { say("ime activate " + std::to_string(sender.uniqueClientIdentifier())); }
  bool handle(const KeyEvent& event, IMKTextInput& sender) override {
    bool consumed = !event.characters.empty() && event.characters != "\r";
    if (consumed) {
      auto text = sim::utf16FromUTF8(event.characters).value_or(u"");
      composing_ += text;
      sender.setMarkedText(composing_, {static_cast<std::int64_t>(composing_.size()), 0}, {NSNotFound, 0});
    }
    say("ime handle " + std::to_string(event.keyCode) + " consumed=" + (consumed ? "1" : "0"));
    return consumed;
  }
  void commitComposition(IMKTextInput& sender) override {
    say("ime commit " + std::to_string(sender.uniqueClientIdentifier()));
    sender.insertText(composing_, {NSNotFound, 0});
    composing_.clear();
  }
  void inputControllerWillClose() override { say("ime close"); }

 private:
  std::u16string composing_;
};

}  // namespace

int main() {
  MainQueue main;
  session::NotificationCenter center;
  auto desk = desktop::connectSimulatedDesktop({"org.tamsel.inputmethod.Tamsel", "TamselInput"},
                                              [&main](std::function<void()> work) { main.async(std::move(work)); },
                                              center, Clock::monotonic());
  if (!desk) {
    say("ime error " + desk.error().description());
    return 1;
  }
  auto server = desktop::makeIMKServer(*desk, "Tamsel_Connection", "org.tamsel.inputmethod.Tamsel",
                                       [](IMKServer& s, std::shared_ptr<IMKTextInput> client) {
                                         return std::make_unique<Composer>(s, std::move(client));
                                       });
  if (!server) {
    say("ime error no server");
    return 1;
  }
  say("ime ready");
  desk->client->setDisconnectHandler([&main] { main.stop(); });
  main.run();
  return 0;
}
