// IBusInputMethod against a real GTK 3 window through a private IBus daemon: the window's own report
// of its text, preedit, caret and keys is the independent end; the daemon is told to pick the engine
// with gdbus, as the desktop's own switcher would, and keys are typed on the display with XTest.
#include "platform/input_method_kit/ibus_input_method.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "platform/async/main_queue.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/desktop/desktop_session.h"
#include "platform/testing/desktop/xtest_keyboard.h"

#include <X11/keysym.h>  // key names only (macros), not Xlib

namespace tamsel::platform::input_method_kit {
namespace {

using testing::desktop::DesktopSession;
using testing::desktop::TestWindow;
using testing::desktop::WindowEvent;
using testing::desktop::XTestKeyboard;

constexpr double screenHeight = 1000;
constexpr const char* engineName = "org.tamsel.tests.ibus.source";

// Records the calls it gets and keeps its client for the test to write through.
struct Trace {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::map<std::int64_t, IMKTextInput*> clients;
  std::set<std::string> swallowed;  // the text of the keys the controllers handle

  void add(const std::string& call, IMKTextInput& client) {
    std::lock_guard guard(lock);
    calls.push_back(call + " " + std::to_string(client.uniqueClientIdentifier()));
    clients[client.uniqueClientIdentifier()] = &client;
    changed.notify_all();
  }
  // The first call at or after `from` that starts with `prefix`; its client id.
  std::optional<std::int64_t> waitFor(const std::string& prefix, std::size_t from = 0) {
    std::unique_lock guard(lock);
    std::optional<std::int64_t> found;
    changed.wait_for(guard, testing::desktop::startBound, [&] {
      for (auto i = from; i < calls.size(); ++i) {
        if (calls[i].starts_with(prefix + " ")) return found = std::stoll(calls[i].substr(prefix.size() + 1)), true;
      }
      return false;
    });
    return found;
  }
  // Waits for the call "<name> <id>" at or after `from`.
  bool waitForCall(const std::string& name, std::int64_t id, std::size_t from) {
    std::unique_lock guard(lock);
    auto call = name + " " + std::to_string(id);
    return changed.wait_for(guard, testing::desktop::startBound,
                            [&] { return std::find(calls.begin() + static_cast<long>(std::min(from, calls.size())), calls.end(), call) != calls.end(); });
  }
  std::size_t size() {
    std::lock_guard guard(lock);
    return calls.size();
  }
};

class RecordingController final : public IMKInputController {
 public:
  RecordingController(IMKServer& server, std::shared_ptr<IMKTextInput> client, Trace& trace)
      : IMKInputController(server, std::move(client)), trace_(trace) {}
  void activateServer(IMKTextInput& sender) override { trace_.add("activate", sender); }
  void deactivateServer(IMKTextInput& sender) override { trace_.add("deactivate", sender); }
  void commitComposition(IMKTextInput& sender) override { trace_.add("commit", sender); }
  // Recorded as "key <virtual key code> <flags> <text>".
  bool handle(const KeyEvent& event, IMKTextInput& sender) override {
    trace_.add("key " + std::to_string(event.keyCode) + " " + std::to_string(event.flags) + " " + event.characters,
               sender);
    std::lock_guard guard(trace_.lock);
    return trace_.swallowed.contains(event.characters);
  }

 private:
  Trace& trace_;
};

// Waits for engine-side state that no event announces (the client's text arrives on the bus).
template <class F>
bool eventually(F condition, std::chrono::milliseconds bound = testing::desktop::startBound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

struct Lane {
  MainQueue main;
  std::thread mainThread{[this] { main.run(); }};
  Trace trace;
  std::unique_ptr<IBusInputMethod> server;

  ~Lane() {
    server.reset();
    main.stop();
    mainThread.join();
  }

  void start(DesktopSession& session, std::function<bool(const std::string&)> screenCoordinatesFrom = {}) {
    IBusInputMethodOptions options{.address = session.ibusAddress(),
                                   .engineName = engineName,
                                   .longName = "Tamsel tests",
                                   .executable = "/bin/true",
                                   .main = [this](std::function<void()> work) { main.async(std::move(work)); },
                                   .frontmostBundleID = [] { return std::optional<std::string>("org.example.window"); },
                                   .primaryScreenHeight = [] { return screenHeight; },
                                   .screenCoordinatesFrom = std::move(screenCoordinatesFrom)};
    auto started = IBusInputMethod::start(
        options, "Tests_Connection", "org.tamsel.tests.ibus",
        [this](IMKServer& s, std::shared_ptr<IMKTextInput> client) {
          return std::make_unique<RecordingController>(s, std::move(client), trace);
        },
        Clock::monotonic());
    ASSERT_TRUE(started.has_value()) << started.error().description();
    server = std::move(*started);
    auto chosen = session.run({"gdbus", "call", "--address", session.ibusAddress(), "--dest", "org.freedesktop.IBus",
                               "--object-path", "/org/freedesktop/IBus", "--method",
                               "org.freedesktop.IBus.SetGlobalEngine", engineName});
    ASSERT_EQ(chosen.status, 0) << chosen.output;
  }

  // The plain entry's client once it has shared its text: a context shares it on a focus after the
  // engine first asked for it, so the entry is left for the placeholder and focused again.
  IMKTextInput* plainClient(TestWindow& window) {
    auto id = trace.waitFor("activate");
    if (!id) return nullptr;
    auto mark = trace.size();
    window.focus("placeholder");
    if (!trace.waitForCall("deactivate", *id, mark)) return nullptr;
    if (!window.waitFor([](const WindowEvent& e) { return e["event"] == "focused"; }, 0)) return nullptr;
    mark = trace.size();
    window.focus("plain");
    if (!trace.waitForCall("activate", *id, mark)) return nullptr;
    return &client(*id);
  }

  // Puts the caret of the plain entry at `codePoint` until its client reports it at `utf16`. GTK's
  // IBus client shares its text on its own focus, keys and commits, not on a caret move: the report
  // of the focus that activated the client comes a moment later and may carry the caret from before
  // the move. A retry leaves the entry and comes back, for a report of its own.
  bool caretAt(TestWindow& window, IMKTextInput& client, int codePoint, std::int64_t utf16) {
    for (int round = 0; round < 10; ++round) {
      if (round > 0) {
        auto id = client.uniqueClientIdentifier();
        auto mark = trace.size();
        window.focus("placeholder");
        if (!trace.waitForCall("deactivate", id, mark)) return false;
        mark = trace.size();
        window.focus("plain");
        if (!trace.waitForCall("activate", id, mark)) return false;
      }
      window.select("plain", codePoint, codePoint);
      if (eventually([&] { return client.selectedRange() == TextRange{utf16, 0}; }, std::chrono::milliseconds(1500)))
        return true;
    }
    return false;
  }

  IMKTextInput& client(std::int64_t id) {
    std::lock_guard guard(trace.lock);
    return *trace.clients.at(id);
  }

  // Waits until the main queue has run what the engine queued before now.
  void drainMain() {
    std::promise<void> ran;
    main.async([&ran] { ran.set_value(); });
    ran.get_future().wait();
  }

  std::vector<std::string> callsFrom(std::size_t from) {
    std::lock_guard guard(trace.lock);
    return {trace.calls.begin() + static_cast<long>(std::min(from, trace.calls.size())), trace.calls.end()};
  }
};

bool hasState(const WindowEvent& e, const std::string& text, const std::string& preedit, int caret) {
  return e["text"] == text && e["preedit"] == preedit && e["caret"] == caret;
}

#define OPEN_WINDOW(window, session)                                  \
  auto window##Opened = (session)->openTestWindow();                  \
  ASSERT_TRUE(window##Opened.has_value()) << window##Opened.error(); \
  auto& window = **window##Opened

TEST(IBusInputMethod, PreeditIsShownReplacedAndCommittedAtTheCaret) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  OPEN_WINDOW(window, session);
  window.setText("plain", "héllo", 2);
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["caret"] == 2; }));
  Lane lane;
  ASSERT_NO_FATAL_FAILURE(lane.start(*session));
  auto* plain = lane.plainClient(window);
  ASSERT_NE(plain, nullptr);
  auto& client = *plain;
  ASSERT_TRUE(lane.caretAt(window, client, 2, 2));  // the focus selected it all
  EXPECT_EQ(client.length(), 5);
  EXPECT_EQ(client.bundleIdentifier(), "org.example.window");

  client.setMarkedText(u"wor", {3, 0}, {NSNotFound, 0});
  EXPECT_EQ(client.markedRange(), (TextRange{2, 3}));
  EXPECT_EQ(client.selectedRange(), (TextRange{5, 0}));
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return hasState(e, "héllo", "wor", 2); }))
      << window.events().back().dump();
  client.setMarkedText(u"world", {5, 0}, client.markedRange());
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return hasState(e, "héllo", "world", 2); }));
  EXPECT_EQ(client.attributedSubstring({0, 7}, nullptr)->string, u"héworld");

  client.insertText(u"world", {NSNotFound, 0});
  EXPECT_EQ(client.markedRange(), (TextRange{}));
  EXPECT_EQ(client.selectedRange(), (TextRange{7, 0}));
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return hasState(e, "héworldllo", "", 7); }));

  // A replacement away from the caret cannot be reached through IBus: nothing is written.
  auto before = window.eventCount();
  client.insertText(u"X", {0, 1});
  client.insertText(u"!", {7, 0});
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return hasState(e, "héworld!llo", "", 8); }));
  for (auto i = before; i < window.events().size(); ++i) {
    EXPECT_EQ(window.events()[i]["text"].get<std::string>().find('X'), std::string::npos);
  }
}

TEST(IBusInputMethod, EmojiAndCombiningMarksKeepUTF16Offsets) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  OPEN_WINDOW(window, session);
  // "a", U+1F600, "e" U+0301, "b": caret after the combining mark (code point 4, UTF-16 unit 5).
  window.setText("plain", "a\xF0\x9F\x98\x80" "e\xCC\x81" "b", 4);
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["caret"] == 4; }));
  Lane lane;
  ASSERT_NO_FATAL_FAILURE(lane.start(*session));
  auto* plain = lane.plainClient(window);
  ASSERT_NE(plain, nullptr);
  auto& client = *plain;
  ASSERT_TRUE(lane.caretAt(window, client, 4, 5));
  EXPECT_EQ(client.length(), 6);
  EXPECT_EQ(client.attributedSubstring({1, 2}, nullptr)->string, u"\U0001F600");

  client.setMarkedText(u"\U0001F389", {2, 0}, {NSNotFound, 0});
  EXPECT_EQ(client.markedRange(), (TextRange{5, 2}));
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["preedit"] == "\xF0\x9F\x8E\x89"; }));
  client.insertText(u"\U0001F389", client.markedRange());
  EXPECT_EQ(client.selectedRange(), (TextRange{7, 0}));
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) {
    return hasState(e, "a\xF0\x9F\x98\x80" "e\xCC\x81\xF0\x9F\x8E\x89" "b", "", 5);
  }));
  // Replacing the combining mark and the emoji before the caret: a deletion of two code points.
  client.insertText(u"-", {4, 3});
  EXPECT_EQ(client.selectedRange(), (TextRange{5, 0}));
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) {
    return hasState(e, "a\xF0\x9F\x98\x80" "e-b", "", 4);
  }));
  EXPECT_TRUE(eventually([&] { return client.attributedSubstring({0, 9}, nullptr)->string == u"a\U0001F600e-b"; }));
}

// The daemon restarted under a serving engine: the server says it lost its desktop (once, on the
// main thread) and a commit answers false, the entry unchanged, so that nobody reports it delivered.
TEST(IBusInputMethod, AfterTheDaemonEndsACommitIsNotTakenAndTheLossIsReported) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  OPEN_WINDOW(window, session);
  Lane lane;
  ASSERT_NO_FATAL_FAILURE(lane.start(*session));
  std::atomic<int> lost = 0;
  lane.main.async([&] { lane.server->setConnectionLost([&](const std::string&) { ++lost; }); });
  auto* plain = lane.plainClient(window);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->insertText(u"one ", {NSNotFound, 0}));
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["text"] == "one "; }));

  ASSERT_TRUE(session->restartIBus().has_value());
  ASSERT_TRUE(eventually([&] { return lost.load() == 1; }));
  EXPECT_FALSE(plain->insertText(u"two ", {NSNotFound, 0}));
  EXPECT_FALSE(lane.server->paletteWillTerminate()) << "it no longer serves";
  EXPECT_EQ(lost.load(), 1);
  for (const auto& event : window.events()) EXPECT_EQ(event.value("text", "").find("two"), std::string::npos);
}

TEST(IBusInputMethod, ThePasswordEntryIsSecureAndNeverRead) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  OPEN_WINDOW(window, session);
  Lane lane;
  ASSERT_NO_FATAL_FAILURE(lane.start(*session));
  auto* plain = lane.plainClient(window);
  ASSERT_NE(plain, nullptr);
  auto id = plain->uniqueClientIdentifier();
  auto mark = lane.trace.size();
  auto passwordMark = mark;
  window.focus("password");
  // GTK 3 gives a hidden entry no input method: the daemon focuses its stand-in context, which is
  // no field: the plain entry's controller is deactivated and none is activated.
  ASSERT_TRUE(lane.trace.waitForCall("deactivate", id, mark));
  window.setText("password", "hunter2", 7);
  ASSERT_TRUE(window.waitForState("password", [](const WindowEvent& e) { return e["caret"] == 7; }));
  plain->insertText(u"leak", {NSNotFound, 0});
  mark = lane.trace.size();
  window.focus("plain");
  ASSERT_TRUE(lane.trace.waitForCall("activate", id, mark));
  for (const auto& e : window.events()) {
    if (e["event"] == "change" && e["entry"] == "password") {
      EXPECT_EQ(e["text"].get<std::string>().find("leak"), std::string::npos);
    }
  }
  std::lock_guard guard(lane.trace.lock);
  for (auto i = passwordMark; i < lane.trace.calls.size(); ++i) {
    const auto& call = lane.trace.calls[i];
    if (call.starts_with("activate ")) {
      EXPECT_EQ(call, "activate " + std::to_string(id));
    }
  }
  for (const auto& [client, input] : lane.trace.clients) {
    auto text = input->attributedSubstring({0, 100}, nullptr);
    EXPECT_TRUE(!text || text->string.find(u"hunter") == std::u16string::npos) << client;
  }
}

TEST(IBusInputMethod, TheCaretRectangleIsTheOneTheWindowDraws) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  OPEN_WINDOW(window, session);
  window.setText("plain", "caret here", 5);
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["caret"] == 5; }));
  Lane lane;
  ASSERT_NO_FATAL_FAILURE(lane.start(*session));
  auto* plain = lane.plainClient(window);
  ASSERT_NE(plain, nullptr);
  auto& client = *plain;
  auto geometry = window.geometry("plain");
  ASSERT_TRUE(geometry.has_value()) << geometry.error();
  auto characters = (*geometry)["characters"];
  auto frame = (*geometry)["frame"];
  // The caret at the start and before character 5: each rectangle comes to the left edge of the
  // character the window draws there, and lies in the entry's frame (top-left root pixels, turned
  // over about the box's top edge: one box above, so that the input method's lowering lands on the
  // line GTK draws). The client reports its caret late under load, so a report of an earlier caret
  // may come after the move: the rectangle is waited for, not taken as the first change.
  auto caretRect = [&](int at) {
    window.select("plain", at, at);
    EXPECT_TRUE(window.waitForState("plain", [&](const WindowEvent& e) { return e["selection"] == nlohmann::json{at, at}; }));
    Rect rect;
    auto drawnX = characters[at][0].get<double>();
    EXPECT_TRUE(eventually([&] {
      rect = client.firstRect({at, 0}, nullptr);
      return rect.height > 0 && std::abs(rect.x - drawnX) <= 1;
    })) << at << ": " << rect.x << " for " << drawnX;
    double top = screenHeight - rect.minY();
    // GTK's box is the entry's text area, around the line of the character it draws.
    const double lineTop = characters[at][1].get<double>(), lineBottom = lineTop + characters[at][3].get<double>();
    EXPECT_LE(top, lineTop + 1) << "the caret's box holds the drawn character's line";
    EXPECT_GE(top + rect.height, lineBottom - 1);
    EXPECT_GE(rect.x, frame[0].get<double>());
    EXPECT_LE(rect.x, frame[0].get<double>() + frame[2].get<double>());
    EXPECT_GE(top, frame[1].get<double>());
    EXPECT_LE(top + rect.height, frame[1].get<double>() + frame[3].get<double>());
    return rect;
  };
  auto start = caretRect(0);
  auto fifth = caretRect(5);
  EXPECT_NEAR(fifth.x - start.x, characters[5][0].get<double>() - characters[0][0].get<double>(), 1)
      << characters.dump();
  EXPECT_EQ(fifth.y, start.y);
  EXPECT_EQ(client.characterIndex({fifth.x, fifth.y}, nullptr), NSNotFound);
  EXPECT_EQ(client.attributes(5, nullptr), std::nullopt);
}

// GTK hands a visible entry whose input purpose is PASSWORD or PIN to the input method (unlike the
// hidden password entry): the purpose alone makes it secure, before its text could be read.
class IBusSecurePurpose : public ::testing::TestWithParam<const char*> {};

TEST_P(IBusSecurePurpose, AnEntryOfThePurposeIsSecureNeverReadAndNeverWritten) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  OPEN_WINDOW(window, session);
  window.send({{"purpose", "pin"}, {"value", GetParam()}});
  window.setText("pin", "1234");
  ASSERT_TRUE(window.waitForState("pin", [](const WindowEvent& e) { return e["text"] == "1234"; }));
  Lane lane;
  ASSERT_NO_FATAL_FAILURE(lane.start(*session));
  auto* plain = lane.plainClient(window);
  ASSERT_NE(plain, nullptr);
  auto plainID = plain->uniqueClientIdentifier();
  XTestKeyboard keyboard(session->display());
  ASSERT_TRUE(keyboard.open());

  // Focuses the pin entry: the plain entry's controller is deactivated (a call after `mark`).
  auto focusPin = [&](std::size_t mark) {
    auto from = window.eventCount();
    window.focus("pin");
    ASSERT_TRUE(window.waitFor([](const WindowEvent& e) { return e["event"] == "focused" && e["entry"] == "pin"; }, from));
    ASSERT_TRUE(lane.trace.waitForCall("deactivate", plainID, mark));
  };
  // Types `keysym` at the end of the pin entry (the focus selected it all) and waits for the window
  // to show `text`: the key passed the engine, which had the purpose by then; the main queue has
  // then run what the engine queued before it.
  auto typeIntoPin = [&](unsigned long keysym, const std::string& text) {
    auto end = static_cast<int>(text.size()) - 1;
    window.select("pin", end, end);
    ASSERT_TRUE(window.waitForState("pin", [&](const WindowEvent& e) { return e["selection"] == nlohmann::json{end, end}; }));
    keyboard.tap(keysym);
    ASSERT_TRUE(window.waitForState("pin", [&](const WindowEvent& e) { return e["text"] == text; }))
        << window.events().back().dump();
    lane.drainMain();
  };
  auto noEntryShows = [&](const std::string& secret) {
    for (const auto& e : window.events()) {
      if (e["event"] != "change") continue;
      EXPECT_EQ(e["text"].get<std::string>().find(secret), std::string::npos) << e.dump();
      EXPECT_EQ(e["preedit"].get<std::string>().find(secret), std::string::npos) << e.dump();
    }
  };

  // First focus: the daemon names the purpose just after the focus. A controller activated before
  // the purpose arrives may write into the entry at once (a dictation waiting for a field claims
  // the one activated), so none is activated at all; its keys pass unseen, and whatever tries to
  // read or write through any client gets nothing and writes nothing.
  auto mark = lane.trace.size();
  ASSERT_NO_FATAL_FAILURE(focusPin(mark));
  ASSERT_NO_FATAL_FAILURE(typeIntoPin(XK_5, "12345"));
  for (const auto& call : lane.callsFrom(mark)) {
    EXPECT_FALSE(call.starts_with("key ") || call.starts_with("activate ")) << call;
  }
  std::vector<IMKTextInput*> clients;
  {
    std::lock_guard guard(lane.trace.lock);
    for (const auto& [id, input] : lane.trace.clients) clients.push_back(input);
  }
  // No client reads the pin's digits (the pin entry has no controller, so no client of its own).
  auto noneReadsThePin = [&] {
    for (auto* input : clients) {
      auto text = input->attributedSubstring({0, 100}, nullptr);
      EXPECT_TRUE(!text || text->string.find(u"123") == std::u16string::npos) << input->uniqueClientIdentifier();
    }
  };
  noneReadsThePin();
  for (auto* input : clients) {
    input->setMarkedText(u"leak", {4, 0}, {NSNotFound, 0});
    input->insertText(u"leak", {NSNotFound, 0});
  }
  ASSERT_NO_FATAL_FAILURE(typeIntoPin(XK_6, "123456"));
  noEntryShows("leak");

  // Back in the plain entry the controller is active and writes again.
  mark = lane.trace.size();
  window.focus("plain");
  ASSERT_TRUE(lane.trace.waitForCall("activate", plainID, mark));
  plain->insertText(u"ok", {NSNotFound, 0});
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["text"] == "ok"; }));

  // Focused again, the pin entry is known secure from the start: no controller is activated at all.
  mark = lane.trace.size();
  ASSERT_NO_FATAL_FAILURE(focusPin(mark));
  ASSERT_NO_FATAL_FAILURE(typeIntoPin(XK_7, "1234567"));
  for (const auto& call : lane.callsFrom(mark)) {
    EXPECT_FALSE(call.starts_with("activate ") || call.starts_with("key ")) << call;
  }
  noneReadsThePin();
  noEntryShows("leak");
}

INSTANTIATE_TEST_SUITE_P(IBusInputMethod, IBusSecurePurpose, ::testing::Values("password", "pin"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Keys typed on the keyboard (XTest) into the focused plain entry while the engine is selected: every
// key-down reaches the handler with its key, modifiers and text; what the handler passes reaches the
// window (its key and its text), what it swallows does not; key releases always pass.
TEST(IBusInputMethod, KeysReachTheHandlerAndOnlyThePassedOnesReachTheWindow) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  OPEN_WINDOW(window, session);
  Lane lane;
  lane.trace.swallowed = {"b", "D"};
  ASSERT_NO_FATAL_FAILURE(lane.start(*session));
  auto* plain = lane.plainClient(window);
  ASSERT_NE(plain, nullptr);
  auto id = std::to_string(plain->uniqueClientIdentifier());
  XTestKeyboard keyboard(session->display());
  ASSERT_TRUE(keyboard.open());
  auto mark = lane.trace.size();
  auto from = window.eventCount();
  auto shifted = [&](unsigned long keysym) {
    keyboard.key(XK_Shift_L, true);
    keyboard.tap(keysym);
    keyboard.key(XK_Shift_L, false);
  };
  keyboard.tap(XK_a);
  keyboard.tap(XK_b);
  shifted(XK_c);
  shifted(XK_d);
  keyboard.tap(XK_e);  // the last: once its release shows, the window has had every key before it
  ASSERT_TRUE(window.waitFor([](const WindowEvent& e) { return e["event"] == "key" && e["keyval"] == "e" && e["kind"] == "up"; }, from));
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["text"] == "aCe"; }))
      << window.events().back().dump();

  // Virtual key codes of the ANSI keyboard: a 0, b 11, c 8, d 2, e 14.
  auto shift = std::to_string(sim::EventFlags::shift);
  std::vector<std::string> expected{"key 0 0 a " + id, "key 11 0 b " + id, "key 8 " + shift + " C " + id,
                                    "key 2 " + shift + " D " + id, "key 14 0 e " + id};
  std::vector<std::string> keys;
  for (const auto& call : lane.callsFrom(mark)) {
    if (call.starts_with("key ") && !call.starts_with("key 56 ")) keys.push_back(call);  // not Shift itself
  }
  EXPECT_EQ(keys, expected);

  std::vector<std::string> downs;
  std::set<std::string> ups;
  auto events = window.events();
  for (auto i = from; i < events.size(); ++i) {
    if (events[i]["event"] != "key") continue;
    auto keyval = events[i]["keyval"].get<std::string>();
    if (events[i]["kind"] == "down" && keyval != "Shift_L") downs.push_back(keyval);
    if (events[i]["kind"] == "up") ups.insert(keyval);
  }
  EXPECT_EQ(downs, (std::vector<std::string>{"a", "C", "e"}));
  for (const auto* key : {"a", "b", "e"}) EXPECT_TRUE(ups.contains(key)) << key;
}

TEST(IBusInputMethod, OnlyAClientThatGivesScreenCoordinatesPlacesByItsCaret) {
  // Wayland's rule: GNOME's shell sends the screen's coordinates; GTK's module sends its window's
  // (SetCursorLocationRelative, which the daemon hands only to its panel) and Qt's its window's as
  // if they were the screen's. A client of our own (ibus_caret_client.py) plays each.
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  Lane lane;
  lane.start(*session, [](const std::string& client) { return client == "gnome-shell"; });
  if (HasFatalFailure()) return;
  struct Case {
    const char* client;
    const char* kind;
    bool placed;
  };
  for (const Case c : {Case{"gnome-shell", "screen", true}, Case{"QIBusInputContext", "screen", false},
                       Case{"gtk-im:python3", "relative", false}}) {
    SCOPED_TRACE(c.client);
    const auto mark = lane.trace.size();
    auto client = testing::startProgram(
        testing::tiedToThisProcess({TAMSEL_PYTHON, testing::sourcePath(TAMSEL_IBUS_CARET_CLIENT), session->ibusAddress(),
                                    c.client, c.kind, "400", "300", "2", "20"}),
        session->environment(), true);
    ASSERT_GT(client.pid, 0);
    ASSERT_EQ(testing::readLineWithin(client.output, testing::desktop::startBound).value_or(""), "focused");
    ASSERT_TRUE(lane.trace.waitFor("activate", mark)) << "the engine never served the client";
    ASSERT_EQ(::write(client.input, "\n", 1), 1);
    ASSERT_EQ(testing::readLineWithin(client.output, testing::desktop::startBound).value_or(""), "reported");
    ASSERT_TRUE(lane.trace.waitFor("key", mark)) << "the key after the report never came";
    // The key's client ("key <code> <flags> <text> <client>") is the context the report came from.
    std::int64_t id = 0;
    for (const auto& call : lane.callsFrom(mark))
      if (call.starts_with("key ")) id = std::stoll(call.substr(call.rfind(' ') + 1));
    const Rect caret = lane.client(id).firstRect(TextRange{0, 0}, nullptr);
    if (c.placed) {
      // Its top-left corner (400, 300) turned over the screen's height, as on X11 (a client's box
      // stands on its top edge: the input method lowers it by its height).
      EXPECT_EQ(caret, (Rect{400, screenHeight - 300, 2, 20}));
    } else {
      EXPECT_EQ(caret, Rect{}) << "a window's point is never the screen's";
    }
    ::close(std::exchange(client.input, -1));
    testing::stopProgram(client);
  }
}

}  // namespace
}  // namespace tamsel::platform::input_method_kit
