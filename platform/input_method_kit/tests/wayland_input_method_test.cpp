// WaylandInputMethod against a real GTK 3 window on headless sway (the Wayland lane): GTK's
// text-input-v3 module (GTK_IM_MODULE=wayland) is the other end, and the window's own report of its
// text, preedit and caret is the independent view. Focus moves with the window's own commands.
#include "platform/input_method_kit/wayland_input_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/async/main_queue.h"
#include "platform/testing/desktop/desktop_session.h"

namespace tamsel::platform::input_method_kit {
namespace {

using testing::desktop::DesktopSession;
using testing::desktop::TestWindow;
using testing::desktop::WindowEvent;

// The controllers' calls, "<call> <client id>", and their clients. A client is shared: the server
// frees a controller once its field is left, and the test still writes to the client after that.
struct Trace {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::map<std::int64_t, std::shared_ptr<IMKTextInput>> clients;

  void add(const std::string& call, const std::shared_ptr<IMKTextInput>& client) {
    std::lock_guard guard(lock);
    calls.push_back(call + " " + std::to_string(client->uniqueClientIdentifier()));
    clients[client->uniqueClientIdentifier()] = client;
    changed.notify_all();
  }
  // The client of the first "<call> <id>" at or after `from`.
  std::shared_ptr<IMKTextInput> waitFor(const std::string& call, std::size_t from) {
    std::unique_lock guard(lock);
    std::shared_ptr<IMKTextInput> found;
    changed.wait_for(guard, testing::desktop::startBound, [&] {
      for (auto i = from; i < calls.size(); ++i) {
        if (calls[i].starts_with(call + " ")) return found = clients.at(std::stoll(calls[i].substr(call.size() + 1))), true;
      }
      return false;
    });
    return found;
  }
  std::size_t size() {
    std::lock_guard guard(lock);
    return calls.size();
  }
  std::vector<std::string> from(std::size_t from) {
    std::lock_guard guard(lock);
    return {calls.begin() + static_cast<long>(std::min(from, calls.size())), calls.end()};
  }
};

class RecordingController final : public IMKInputController {
 public:
  RecordingController(IMKServer& server, std::shared_ptr<IMKTextInput> client, Trace& trace)
      : IMKInputController(server, client), client_(std::move(client)), trace_(trace) {}
  void activateServer(IMKTextInput&) override { trace_.add("activate", client_); }
  void deactivateServer(IMKTextInput&) override { trace_.add("deactivate", client_); }
  void commitComposition(IMKTextInput&) override { trace_.add("commit", client_); }

 private:
  std::shared_ptr<IMKTextInput> client_;
  Trace& trace_;
};

template <class F>
bool eventually(F condition, std::chrono::milliseconds bound = testing::desktop::startBound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct Lane {
  MainQueue main;
  std::thread mainThread{[this] { main.run(); }};
  Trace trace;
  std::unique_ptr<WaylandInputMethod> server;

  ~Lane() {
    server.reset();
    main.stop();
    mainThread.join();
  }

  void start() {
    auto started = WaylandInputMethod::start(
        {.main = [this](std::function<void()> work) { main.async(std::move(work)); },
         .frontmostBundleID = [] { return std::optional<std::string>("org.example.window"); }},
        "Tests_Connection", "org.tamsel.tests.wayland",
        [this](IMKServer& s, std::shared_ptr<IMKTextInput> client) {
          return std::make_unique<RecordingController>(s, std::move(client), trace);
        });
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
  }

  // Runs `work` on the main queue (where the clients are written) and waits for it.
  void onMain(const std::function<void()>& work) {
    std::promise<void> ran;
    main.async([&] {
      work();
      ran.set_value();
    });
    ran.get_future().wait();
  }
};

bool hasState(const WindowEvent& e, const std::string& text, const std::string& preedit, int caret) {
  return e["text"] == text && e["preedit"] == preedit && e["caret"] == caret;
}

#define OPEN_WINDOW(window, session)                                  \
  auto window##Opened = (session)->openTestWindow();                  \
  ASSERT_TRUE(window##Opened.has_value()) << window##Opened.error(); \
  auto& window = **window##Opened

TEST(WaylandInputMethod, PreeditThenOneCommitAtTheCaretAndTheSharedTextReadBack) {
  TAMSEL_DESKTOP_LANE(session, .wayland = true);
  OPEN_WINDOW(window, session);
  window.setText("plain", "Dear café, ", -1);
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return hasState(e, "Dear café, ", "", 11); }));
  Lane lane;
  lane.start();
  if (HasFatalFailure()) return;
  // The entry had the focus before the input method bound: it is active once the bind is done.
  auto client = lane.trace.waitFor("activate", 0);
  ASSERT_NE(client, nullptr) << ::testing::PrintToString(lane.trace.from(0));
  // GTK selects an entry's text when it takes the focus: the caret goes back to the end.
  window.select("plain", 11, 11);
  ASSERT_TRUE(eventually([&] { return client->selectedRange() == TextRange{11, 0}; }));
  TextRange actual;
  auto shared = client->attributedSubstring({0, 100}, &actual);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(shared->string, u"Dear café, ");
  EXPECT_EQ(actual, (TextRange{0, 11}));
  EXPECT_EQ(client->bundleIdentifier(), "org.example.window");

  auto from = window.eventCount();
  lane.onMain([&] { client->setMarkedText(u"hello wörld", {11, 0}, {NSNotFound, 0}); });
  auto preedit = window.waitFor([](const WindowEvent& e) { return e.value("preedit", "") == "hello wörld"; }, from);
  ASSERT_TRUE(preedit.has_value()) << preedit.error();
  EXPECT_EQ((*preedit)["text"], "Dear café, ") << "the preedit is not committed";
  EXPECT_EQ(client->markedRange(), (TextRange{11, 11}));

  lane.onMain([&] { client->insertText(u"hello wörld. ", {NSNotFound, 0}); });
  auto committed = window.waitForState("plain", [](const WindowEvent& e) {
    return hasState(e, "Dear café, hello wörld. ", "", 24);
  });
  ASSERT_TRUE(committed.has_value()) << committed.error() << ::testing::PrintToString(window.events());
  for (const auto& event : window.events()) {
    if (event.value("event", "") != "change" || event.value("entry", "") != "plain") continue;
    const std::string text = event.value("text", "");
    EXPECT_TRUE(text == "Dear café, " || text == "Dear café, hello wörld. " || text.empty()) << event.dump();
  }
  EXPECT_EQ(client->markedRange(), TextRange{});

  // A replacement range that touches the caret deletes around it; one away from it writes nothing
  // (away from the caret before the deletion and after it alike, whichever the window last shared).
  ASSERT_TRUE(eventually([&] { return client->selectedRange() == TextRange{24, 0}; }));
  lane.onMain([&] { EXPECT_TRUE(client->insertText(u"world!", {17, 7})); });
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return hasState(e, "Dear café, hello world!", "", 23); }));
  lane.onMain([&] { EXPECT_FALSE(client->insertText(u"Hi", {0, 4})); });

  // Leaving the entry ends its client: deactivated, then a new client for the next focus.
  auto mark = lane.trace.size();
  window.focus("placeholder");
  ASSERT_NE(lane.trace.waitFor("deactivate", mark), nullptr);
  auto next = lane.trace.waitFor("activate", mark);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next->uniqueClientIdentifier(), client->uniqueClientIdentifier());
  auto last = window.events();
  for (const auto& event : last) {
    if (event.value("entry", "") == "plain" && event.value("event", "") == "change") {
      EXPECT_NE(event.value("text", ""), "Hi café, hello world!") << "a replacement away from the caret was written";
    }
  }
}

TEST(WaylandInputMethod, PasswordAndPinFieldsAreNeitherActivatedNorWritten) {
  TAMSEL_DESKTOP_LANE(session, .wayland = true);
  OPEN_WINDOW(window, session);
  Lane lane;
  lane.start();
  if (HasFatalFailure()) return;
  // The plain entry had the focus before the input method bound: it is active once the bind is done.
  ASSERT_NE(lane.trace.waitFor("activate", 0), nullptr) << ::testing::PrintToString(lane.trace.from(0));
  auto mark = lane.trace.size();
  window.focus("placeholder");
  auto plain = lane.trace.waitFor("activate", mark);
  ASSERT_NE(plain, nullptr) << ::testing::PrintToString(lane.trace.from(0));
  // Each round goes from the placeholder entry, whose client is active, to the secure field and back,
  // and writes a word of its own there at the end.
  struct Round {
    const char* field;
    std::u16string word;
  };
  for (const auto& [secure, word] : {Round{"password", u"one"}, Round{"pin", u"two"}}) {
    window.setText(secure, "hunter2", -1);
    mark = lane.trace.size();
    window.focus(secure);
    ASSERT_NE(lane.trace.waitFor("deactivate", mark), nullptr) << secure;
    // The last client, written to while the secure field has the focus, reaches nothing.
    auto from = window.eventCount();
    lane.onMain([&] {
      plain->setMarkedText(u"leak", {4, 0}, {NSNotFound, 0});
      EXPECT_FALSE(plain->insertText(u"leak", {NSNotFound, 0})) << secure;
    });
    EXPECT_EQ(plain->length(), 0);
    // The compositor's events come in order: the placeholder's activation follows whatever the input
    // method made of the secure field, and the word written then reaches the window after anything
    // written before it.
    window.focus("placeholder");
    auto next = lane.trace.waitFor("activate", mark);
    ASSERT_NE(next, nullptr) << secure << ::testing::PrintToString(lane.trace.from(mark));
    auto calls = lane.trace.from(mark);
    EXPECT_EQ(std::ranges::count_if(calls, [](const auto& call) { return call.starts_with("activate"); }), 1)
        << secure << ": " << ::testing::PrintToString(calls);
    lane.onMain([&] { next->insertText(word, {NSNotFound, 0}); });
    const std::string written(word.begin(), word.end());  // ASCII
    ASSERT_TRUE(window.waitFor([&](const WindowEvent& e) { return e.value("text", "").find(written) != std::string::npos; },
                               from));
    for (const auto& event : window.events()) {
      EXPECT_EQ(event.dump().find("leak"), std::string::npos) << secure << ": " << event.dump();
    }
    plain = next;
  }
}

}  // namespace
}  // namespace tamsel::platform::input_method_kit
