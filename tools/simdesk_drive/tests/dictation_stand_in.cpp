// A stand-in for Tamsel and TamselInput together on the simulated desktop: its tap swallows the
// dictation key (the first argument, a raw key name) and writes into the focused field through the
// client text interface, as the input method would. The second argument picks what it writes:
//   good      key-down: marked "hello", then marked "hello world"; key-up: commits "hello world"
//   doubled   as good, but commits "hello world" twice
//   unmarked  key-up: inserts "hello world", never marked
//   missing   key-down: marked "hello"; key-up: the marked text removed, nothing committed
// Prints "ready" once its tap is in place and "wrote <key-down|key-up>" after each reaction.
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "common/dictation_key.h"
#include "platform/async/main_queue.h"
#include "platform/async/serial_queue.h"
#include "platform/sim/desk_json.h"
#include "platform/sim/desk_text.h"
#include "platform/sim/sim_desk_client.h"
#include "platform/sim/sim_desk_paths.h"

using namespace tamsel;
using nlohmann::json;

namespace {

void say(const std::string& line) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::cout << line << std::endl;
}

const json notFound = {{"location", platform::sim::NSNotFound}, {"length", 0}};

class Writer {
 public:
  Writer(std::shared_ptr<platform::sim::SimDeskClient> client, std::string mode)
      : client_(std::move(client)), mode_(std::move(mode)) {}

  void keyDown() {
    if (mode_ == "unmarked") return;
    mark("hello");
    if (mode_ != "missing") mark("hello world");
  }
  void keyUp() {
    if (mode_ == "missing") {
      mark("");
      return;
    }
    insert("hello world");
    if (mode_ == "doubled") insert("hello world");
  }

 private:
  std::int64_t focusedField() {
    auto answer = client_->request("ax.copy", json{{"element", {{"kind", "systemWide"}}}, {"attribute", "AXFocusedUIElement"}});
    if (!answer || !answer->contains("value")) return 0;
    return (*answer)["value"]["value"].value("id", std::int64_t{0});
  }
  void mark(const std::string& text) {
    auto length = static_cast<std::int64_t>(platform::sim::utf16FromUTF8(text).value_or(u"").size());
    client_->request("client.setMarkedText", json{{"field", focusedField()}, {"text", text},
                                                  {"selectionRange", {{"location", length}, {"length", 0}}},
                                                  {"replacementRange", notFound}});
  }
  void insert(const std::string& text) {
    client_->request("client.insertText", json{{"field", focusedField()}, {"text", text}, {"replacementRange", notFound}});
  }

  std::shared_ptr<platform::sim::SimDeskClient> client_;
  std::string mode_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto key = common::parseDictationKey(argv[1]);
  if (!key) return 2;
  auto socket = platform::sim::simDeskSocketPath();
  if (!socket) return 2;
  platform::MainQueue main;
  platform::SerialQueue writes("org.tamsel.tests.dictation-stand-in");
  auto client = platform::sim::SimDeskClient::connect(
      *socket, [&main](std::function<void()> work) { main.async(std::move(work)); }, platform::Clock::monotonic());
  if (!client) {
    say("error " + client.error().description());
    return 1;
  }
  auto desk = *client;
  Writer writer(desk, argv[2]);
  // The tap answers at once; the writing goes to a queue of its own, as the application's would.
  desk->setCallHandler("tap.event", [&](const json& call) {
    auto event = platform::sim::keyEventFromJSON(call.at("event"));
    if (event.keyCode != common::keyCode(*key)) return json{{"swallow", false}};
    bool down = (event.flags & common::deviceMask(*key)) != 0;
    writes.async([&writer, down] {
      if (down) writer.keyDown();
      else writer.keyUp();
      say(down ? "wrote key-down" : "wrote key-up");
    });
    return json{{"swallow", true}};
  });
  auto hello = desk->request("hello", json{{"role", "application"}, {"bundleID", "org.tamsel.tests.dictationStandIn"},
                                          {"name", "Stand-in"}});
  auto tap = desk->request("tap.create", json{{"mask", std::uint64_t{1} << 12}});  // flags-changed events
  if (!hello || !tap) {
    say("error no tap");
    return 1;
  }
  say("ready");
  desk->setDisconnectHandler([&main] { main.stop(); });
  main.run();
  return 0;
}
