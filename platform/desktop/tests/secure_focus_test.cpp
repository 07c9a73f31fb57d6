// The IBus engine with the accessible focus watched, against Qt 6's password line edit over
// QT_IM_MODULE=ibus on a private X11 desktop: Qt's IBus module tells the engine no content purpose
// and no focus move inside its window, so the AT-SPI focus alone tells that the field is secure.
// The window's own report of its entries is the independent end.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/accessibility/atspi_focus_watch.h"
#include "platform/async/main_queue.h"
#include "platform/input_method_kit/ibus_input_method.h"
#include "platform/testing/desktop/desktop_session.h"

namespace tamsel::platform::desktop {
namespace {

using input_method_kit::IMKInputController;
using input_method_kit::IMKServer;
using input_method_kit::IMKTextInput;
using input_method_kit::NSNotFound;
using testing::desktop::WindowEvent;

constexpr const char* engineName = "org.tamsel.tests.ibus.secure";

// The controllers' activations as "activate ID" and "deactivate ID", and their clients.
struct Calls {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::map<std::int64_t, IMKTextInput*> clients;

  void add(const std::string& call, IMKTextInput& client) {
    std::lock_guard guard(lock);
    calls.push_back(call + " " + std::to_string(client.uniqueClientIdentifier()));
    clients[client.uniqueClientIdentifier()] = &client;
    changed.notify_all();
  }
  // The client of the first call `name` at or after `from`.
  IMKTextInput* waitFor(const std::string& name, std::size_t from) {
    std::unique_lock guard(lock);
    IMKTextInput* found = nullptr;
    changed.wait_for(guard, testing::desktop::startBound, [&] {
      for (auto i = from; i < calls.size(); ++i) {
        if (calls[i].starts_with(name + " ")) return found = clients.at(std::stoll(calls[i].substr(name.size() + 1))), true;
      }
      return false;
    });
    return found;
  }
  std::size_t size() {
    std::lock_guard guard(lock);
    return calls.size();
  }
  // The client whose last call is an activation, the latest such.
  IMKTextInput* lastActive() {
    std::lock_guard guard(lock);
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
      if (!call->starts_with("activate ")) continue;
      const auto id = call->substr(call->find(' ') + 1);
      const bool later = std::any_of(calls.rbegin(), call, [&](const std::string& c) { return c == "deactivate " + id; });
      if (!later) return clients.at(std::stoll(id));
    }
    return nullptr;
  }
  std::vector<IMKTextInput*> all() {
    std::lock_guard guard(lock);
    std::vector<IMKTextInput*> result;
    for (const auto& [id, client] : clients) result.push_back(client);
    return result;
  }
};

class Recording final : public IMKInputController {
 public:
  Recording(IMKServer& server, std::shared_ptr<IMKTextInput> client, Calls& calls)
      : IMKInputController(server, std::move(client)), calls_(calls) {}
  void activateServer(IMKTextInput& sender) override { calls_.add("activate", sender); }
  void deactivateServer(IMKTextInput& sender) override { calls_.add("deactivate", sender); }

 private:
  Calls& calls_;
};

// The main thread the engine's controllers run on, and the engine, ended in that order.
struct Engine {
  MainQueue main;
  std::thread mainThread{[this] { main.run(); }};
  std::unique_ptr<input_method_kit::IBusInputMethod> server;
  ~Engine() {
    server.reset();
    main.stop();
    mainThread.join();
  }
};

TEST(SecureFocus, AQtPasswordLineEditIsKnownByItsAccessibleRoleAndNeverWritten) {
  if (auto missing = testing::desktop::missingQtTestWindowPart(); !missing.empty()) GTEST_SKIP() << "needs " << missing;
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  Calls calls;
  Engine engine;
  std::vector<std::string> watchFailures;
  // The engine's log lines on secure fields, told from the bus thread.
  std::mutex noted;
  std::condition_variable noteAdded;
  std::vector<std::string> notes;
  auto secureNoted = [&](std::size_t after) {
    std::unique_lock guard(noted);
    return noteAdded.wait_for(guard, testing::desktop::startBound, [&] { return notes.size() > after; }) &&
           notes.back() == "FIELD: secure field focused (the accessible focus is a password field)";
  };
  input_method_kit::IBusInputMethodOptions options{
      .address = session->ibusAddress(),
      .engineName = engineName,
      .longName = "Tamsel tests",
      .executable = "/bin/true",
      .main = [&engine](std::function<void()> work) { engine.main.async(std::move(work)); },
      .frontmostBundleID = [] { return std::optional<std::string>("org.example.window"); },
      .primaryScreenHeight = [] { return 1000.0; },
      .watchAccessibleFocus = [&](std::function<void(bool)> focused) -> std::shared_ptr<void> {
        auto watch = accessibility::AtspiFocusWatch::start(std::move(focused));
        if (!watch) return watchFailures.push_back(watch.error()), nullptr;
        return std::shared_ptr<accessibility::AtspiFocusWatch>(std::move(*watch));
      },
      .note = [&](const std::string& line) {
        std::lock_guard guard(noted);
        notes.push_back(line);
        noteAdded.notify_all();
      }};
  auto server = input_method_kit::IBusInputMethod::start(
      options, "Tests_Connection", "org.tamsel.tests.ibus.secure",
      [&](IMKServer& s, std::shared_ptr<IMKTextInput> client) { return std::make_unique<Recording>(s, std::move(client), calls); },
      Clock::monotonic());
  ASSERT_TRUE(server.has_value()) << server.error().description();
  engine.server = std::move(*server);
  EXPECT_TRUE(watchFailures.empty()) << watchFailures.front();
  auto chosen = session->run({"gdbus", "call", "--address", session->ibusAddress(), "--dest", "org.freedesktop.IBus",
                              "--object-path", "/org/freedesktop/IBus", "--method",
                              "org.freedesktop.IBus.SetGlobalEngine", engineName});
  ASSERT_EQ(chosen.status, 0) << chosen.output;
  // Opened with the engine chosen: Qt keeps one input context for the window and tells the daemon
  // of its focus as the window takes it.
  auto opened = session->openTestWindow({"QT_IM_MODULE=ibus", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"},
                                        testing::desktop::Toolkit::qt);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto& window = **opened;
  window.setText("password", "hunter2", -1);

  // The plain line edit's controller is active and writes there. Qt may take a second input
  // context as its window settles: the last one activated is the one that writes.
  std::string typed;
  auto writesIntoPlain = [&](IMKTextInput* client) {
    if (client == nullptr) return false;
    typed += "ok";
    client->insertText(u"ok", {NSNotFound, 0});
    return window.waitForState("plain", [&](const WindowEvent& e) { return e["text"] == typed; }, std::chrono::seconds(5))
        .has_value();
  };
  bool wrote = false;
  for (int round = 0; round < 5 && !wrote; ++round) {
    window.focus("placeholder");
    window.focus("plain");
    wrote = writesIntoPlain(calls.lastActive());
    if (!wrote) typed.resize(typed.size() - 2);
  }
  ASSERT_TRUE(wrote) << ::testing::PrintToString(calls.calls);

  for (int round = 0; round < 2; ++round) {
    // Into the password line edit: deactivated by the accessible focus, and whatever is written
    // through any client reaches nothing.
    auto mark = calls.size();
    const auto told = [&] { std::lock_guard guard(noted); return notes.size(); }();
    window.focus("password");
    ASSERT_NE(calls.waitFor("deactivate", mark), nullptr) << "the password line edit was not known as secure";
    EXPECT_TRUE(secureNoted(told)) << ::testing::PrintToString(notes);
    for (auto* client : calls.all()) {
      client->setMarkedText(u"leak", {4, 0}, {NSNotFound, 0});
      client->insertText(u"leak", {NSNotFound, 0});
      EXPECT_EQ(client->markedRange(), (input_method_kit::TextRange{}));
    }
    // Back in the plain line edit the controller is active again and writes there.
    mark = calls.size();
    window.focus("plain");
    auto* client = calls.waitFor("activate", mark);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(writesIntoPlain(client)) << "round " << round << ": " << ::testing::PrintToString(calls.calls);
  }
  for (const auto& event : window.events()) {
    if (event.value("event", "") != "change" || event.value("entry", "") != "password") continue;
    EXPECT_EQ(event.value("text", ""), "hunter2") << event.dump();
    EXPECT_EQ(event.value("preedit", ""), "") << event.dump();
  }
}

}  // namespace
}  // namespace tamsel::platform::desktop
