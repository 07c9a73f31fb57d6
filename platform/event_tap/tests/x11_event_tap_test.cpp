// The X11 tap on a private desktop: keys pressed through the test's own XTest connection, and what
// the GTK test window received, as it reports it.
#include "platform/event_tap/x11_event_tap.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/event_tap/x11_connection_end.h"
#include "platform/event_tap/x11_key_names.h"
#include "platform/event_tap/x11_keys.h"
#include "platform/testing/desktop/desktop_session.h"
#include "platform/testing/desktop/xtest_keyboard.h"

#include <X11/keysym.h>  // key names only (macros), not Xlib

namespace tamsel::platform::event_tap {
namespace {

using testing::desktop::TestWindow;
using testing::desktop::WindowEvent;

TEST(X11Keys, DictationKeysMapToTheirX11KeysAndFnHasNone) {
  struct Case {
    std::uint16_t keyCode;
    x11::KeySym keysym;
    std::uint64_t flags;
  };
  for (auto c : {Case{61, XK_Alt_R, EventFlags::option | EventFlags::deviceRightOption},
                 Case{54, XK_Super_R, EventFlags::command | EventFlags::deviceRightCommand},
                 Case{59, XK_Control_L, EventFlags::control | EventFlags::deviceLeftControl},
                 Case{36, XK_Return, 0}, Case{76, XK_KP_Enter, 0}, Case{53, XK_Escape, 0}, Case{9, XK_v, 0}}) {
    SCOPED_TRACE(c.keyCode);
    ASSERT_TRUE(x11::keySymsOfKeyCode(c.keyCode).has_value());
    EXPECT_EQ(x11::keySymsOfKeyCode(c.keyCode)->first, c.keysym);
    EXPECT_EQ(x11::keyCodeOfKeySym(c.keysym), c.keyCode);
    EXPECT_EQ(x11::modifierFlagsOfKeySym(c.keysym), c.flags);
  }
  EXPECT_FALSE(x11::keySymsOfKeyCode(63).has_value()) << "fn has no X11 key";
  EXPECT_EQ(x11::keyCodeOfKeySym(XK_V), 9) << "either case";
  EXPECT_EQ(x11::keyCodeOfKeySym(XK_ISO_Level3_Shift), 61) << "AltGr sits on right Option";
  EXPECT_EQ(x11::keyCodeOfKeySym(XK_Hangul), x11::unknownKeyCode);
}

// The program's main queue: one thread that runs what it is handed, in order.
class MainThread {
 public:
  MainThread() : thread_([this] { run(); }) {}
  ~MainThread() {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  X11EventTap::Delivery delivery() {
    return [this](std::function<void()> work) {
      {
        std::lock_guard guard(lock_);
        work_.push_back(std::move(work));
      }
      changed_.notify_all();
    };
  }

 private:
  void run() {
    std::unique_lock guard(lock_);
    for (;;) {
      changed_.wait(guard, [&] { return done_ || !work_.empty(); });
      if (work_.empty()) return;
      auto work = std::move(work_.front());
      work_.pop_front();
      guard.unlock();
      work();
      guard.lock();
    }
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> work_;
  bool done_ = false;
  std::thread thread_;
};

// What the tap's callback saw, safe to read from the test's thread.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<KeyEvent> events;
  void add(const KeyEvent& event) {
    {
      std::lock_guard guard(lock);
      events.push_back(event);
    }
    changed.notify_all();
  }
  // Waits for a matching event among those from index `from` on.
  bool waitFor(const std::function<bool(const KeyEvent&)>& match, std::size_t from = 0) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] {
      return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())), events.end(), match);
    });
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return events.size();
  }
  std::vector<KeyEvent> copy() {
    std::lock_guard guard(lock);
    return events;
  }
};

// A handler like a main thread that stalls: it records every event and, at the first press of the
// dictation key (61), blocks until released.
struct StalledHandler {
  std::promise<void> entered;
  std::promise<void> released;
  std::shared_future<void> releasedFuture = released.get_future().share();
  bool first = true;

  std::function<bool(const KeyEvent&)> handler(Seen& seen) {
    return [this, &seen](const KeyEvent& event) {
      seen.add(event);
      if (event.keyCode == 61 && first) {
        first = false;
        entered.set_value();
        releasedFuture.wait();
      }
      return true;
    };
  }
  bool waitUntilEntered() {
    return entered.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }
  void release() { released.set_value(); }
};

// The user's keyboard: XTest on a connection of the test's own.
using Keyboard = testing::desktop::XTestKeyboard;

bool isKey(const WindowEvent& e, const std::string& keyval, const std::string& kind = "down") {
  return e.value("event", "") == "key" && e.value("keyval", "") == keyval && e.value("kind", "") == kind;
}

// The tap applies its grabs before it handles the next key: once the callback has seen a key typed
// after setSwallowableKeys (or after the tap was enabled again), the grabs are in place.
void fence(Keyboard& keyboard, Seen& seen) {
  const std::size_t from = seen.count();
  keyboard.tap(XK_b);
  ASSERT_TRUE(seen.waitFor([](const KeyEvent& e) { return e.keyCode == 11 && e.type == KeyEventType::keyDown; }, from));
}

#define TAMSEL_TAP_LANE(lane)                                     \
  TAMSEL_DESKTOP_LANE(lane##Session);                             \
  auto lane##Window = lane##Session->openTestWindow();            \
  ASSERT_TRUE(lane##Window.has_value()) << lane##Window.error();  \
  auto& lane = **lane##Window

TEST(X11EventTap, AGrabbedKeyReachesTheHandlerAndNotTheWindowAndOtherKeysPass) {
  TAMSEL_TAP_LANE(window);
  MainThread main;
  auto tap = X11EventTap::connect(main.delivery(), Clock::monotonic(), {});
  ASSERT_TRUE(tap.has_value()) << tap.error();
  Seen seen;
  auto port = (*tap)->createTap(keyDownMask | keyUpMask | flagsChangedMask, [&](const KeyEvent& event) {
    seen.add(event);
    return event.type == KeyEventType::flagsChanged && event.keyCode == 61 && (event.flags & EventFlags::deviceRightOption);
  });
  std::atomic<int> asked{0};
  (*tap)->setSwallowableKeys([&] {
    ++asked;
    return std::vector<SwallowableKey>{{.keyCode = 61}};
  });
  ASSERT_TRUE(port && port->isEnabled());
  Keyboard keyboard(windowSession->display());
  ASSERT_TRUE(keyboard.open());

  // The grab is in place once a key goes through: a key the tap only watches fences it.
  fence(keyboard, seen);
  auto from = window.eventCount();
  const double beforePress = (*tap)->uptime();
  keyboard.key(XK_Alt_R, true);
  ASSERT_TRUE(seen.waitFor([](const KeyEvent& e) { return e.keyCode == 61 && (e.flags & EventFlags::deviceRightOption); }));
  const double afterSeen = (*tap)->uptime();
  EXPECT_EQ((*tap)->modifierFlags(), EventFlags::option | EventFlags::deviceRightOption) << "the keyboard holds right Alt";
  keyboard.key(XK_Alt_R, false);
  keyboard.tap(XK_a);
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["text"] == "ba"; }).has_value());
  auto events = window.events();
  for (std::size_t i = from; i < events.size(); ++i) EXPECT_FALSE(isKey(events[i], "Alt_R")) << events[i].dump();

  ASSERT_TRUE(seen.waitFor([](const KeyEvent& e) { return e.type == KeyEventType::keyUp && e.keyCode == 0; }));
  EXPECT_EQ((*tap)->modifierFlags(), 0u);
  auto got = seen.copy();
  auto press = std::find_if(got.begin(), got.end(), [](const KeyEvent& e) { return e.keyCode == 61; });
  ASSERT_NE(press, got.end());
  EXPECT_EQ(press->type, KeyEventType::flagsChanged);
  EXPECT_EQ(press->flags, EventFlags::option | EventFlags::deviceRightOption);
  // Server time read as seconds of uptime: the press was made after `beforePress` and seen before
  // `afterSeen`, however long it took (the server's milliseconds and ours truncated: 20 ms of slack).
  EXPECT_GE(press->timestamp, beforePress - 0.02) << "server time read as seconds of uptime";
  EXPECT_LE(press->timestamp, afterSeen + 0.02) << "server time read as seconds of uptime";
  auto release = std::find_if(press + 1, got.end(), [](const KeyEvent& e) { return e.keyCode == 61; });
  ASSERT_NE(release, got.end());
  EXPECT_EQ(release->flags & EventFlags::deviceRightOption, 0u);
  auto typed = std::find_if(got.begin(), got.end(), [](const KeyEvent& e) { return e.type == KeyEventType::keyDown && e.keyCode == 0; });
  ASSERT_NE(typed, got.end()) << "a watched key reaches the callback too";
  EXPECT_GT(asked.load(), 1) << "the keys are asked again after answered events";
}

TEST(X11EventTap, AGrabbedKeyTheHandlerPassesIsReplayedToTheWindow) {
  TAMSEL_TAP_LANE(window);
  MainThread main;
  auto tap = X11EventTap::connect(main.delivery(), Clock::monotonic(), {});
  ASSERT_TRUE(tap.has_value()) << tap.error();
  Seen seen;
  auto port = (*tap)->createTap(keyDownMask | flagsChangedMask, [&](const KeyEvent& event) {
    seen.add(event);
    return false;
  });
  (*tap)->setSwallowableKeys([] { return std::vector<SwallowableKey>{{.keyCode = 36}, {.keyCode = 61}}; });
  Keyboard keyboard(windowSession->display());
  fence(keyboard, seen);
  keyboard.tap(XK_Alt_R);
  keyboard.tap(XK_Return);
  EXPECT_TRUE(window.waitFor([](const WindowEvent& e) { return isKey(e, "Alt_R"); }).has_value());
  EXPECT_TRUE(window.waitFor([](const WindowEvent& e) { return e.value("event", "") == "activate"; }).has_value());
  EXPECT_TRUE(seen.waitFor([](const KeyEvent& e) { return e.keyCode == 36 && e.type == KeyEventType::keyDown; }));
}

TEST(X11EventTap, TheTaggedReturnReachesTheFieldOnceWhileTheUsersReturnIsSwallowed) {
  TAMSEL_TAP_LANE(window);
  MainThread main;
  auto tap = X11EventTap::connect(main.delivery(), Clock::monotonic(), {});
  ASSERT_TRUE(tap.has_value()) << tap.error();
  Seen seen;
  constexpr std::int64_t tag = 0x4245450012345678;
  auto port = (*tap)->createTap(keyDownMask | keyUpMask | flagsChangedMask, [&](const KeyEvent& event) {
    seen.add(event);
    // As the dictation-key tap does while a dictation is live: Return is swallowed unless tagged.
    return event.keyCode == KeyCodes::returnKey && event.type == KeyEventType::keyDown && event.sourceUserData == 0;
  });
  (*tap)->setSwallowableKeys([] { return std::vector<SwallowableKey>{{.keyCode = KeyCodes::returnKey}}; });
  Keyboard keyboard(windowSession->display());
  fence(keyboard, seen);

  keyboard.tap(XK_Return);
  ASSERT_TRUE(seen.waitFor([](const KeyEvent& e) { return e.keyCode == KeyCodes::returnKey && e.type == KeyEventType::keyUp; }));
  for (const auto& event : returnKeyEvents(tag)) ASSERT_TRUE((*tap)->post(event));
  // The tap posts on a connection of its own, which the server may take after the test's: the
  // tagged Return is waited for, then a key typed after it fences what else could follow.
  ASSERT_TRUE(window.waitFor([](const WindowEvent& e) { return e.value("event", "") == "activate"; }).has_value());
  keyboard.tap(XK_c);
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["text"] == "bc"; }).has_value());
  ASSERT_TRUE(seen.waitFor([](const KeyEvent& e) {
    return e.keyCode == KeyCodes::returnKey && e.type == KeyEventType::keyUp && e.sourceUserData == tag;
  }));

  auto events = window.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const WindowEvent& e) { return e.value("event", "") == "activate"; }), 1);
  auto got = seen.copy();
  std::vector<KeyEvent> returns;
  std::copy_if(got.begin(), got.end(), std::back_inserter(returns), [](const KeyEvent& e) { return e.keyCode == KeyCodes::returnKey; });
  ASSERT_EQ(returns.size(), 4u);
  EXPECT_EQ(returns[0].sourceUserData, 0);
  EXPECT_EQ(returns[1].sourceUserData, 0);
  EXPECT_EQ(returns[2].type, KeyEventType::keyDown);
  EXPECT_EQ(returns[2].sourceUserData, tag);
  EXPECT_EQ(returns[2].sourcePid, static_cast<std::int32_t>(::getpid()));
  EXPECT_EQ(returns[2].sourceStateID, EventSourceState::privateState);
  EXPECT_EQ(returns[3].type, KeyEventType::keyUp);
  EXPECT_EQ(returns[3].sourceUserData, tag);
}

// Whether the window saw a press of any of `keyvals` among the events from `from` on.
bool windowPressed(TestWindow& window, std::size_t from, std::initializer_list<const char*> keyvals) {
  auto events = window.events();
  for (std::size_t i = from; i < events.size(); ++i) {
    for (const char* keyval : keyvals) {
      if (isKey(events[i], keyval)) return true;
    }
  }
  return false;
}

TEST(X11EventTap, TheShortcutAndTheDictationKeyAreSwallowedWithCapsLockAndNumLockOn) {
  TAMSEL_TAP_LANE(window);
  MainThread main;
  auto tap = X11EventTap::connect(main.delivery(), Clock::monotonic(), {});
  ASSERT_TRUE(tap.has_value()) << tap.error();
  Seen seen;
  constexpr std::uint64_t shortcut = EventFlags::control | EventFlags::shift;
  auto port = (*tap)->createTap(keyDownMask | keyUpMask | flagsChangedMask, [&](const KeyEvent& event) {
    seen.add(event);
    // As the dictation-key tap: the add-word shortcut (control-shift-V, matched on the four
    // modifier bits only) and the dictation key's press are swallowed.
    if (event.type == KeyEventType::keyDown && event.keyCode == 9) return (event.flags & 0x1E0000) == shortcut;
    return event.type == KeyEventType::flagsChanged && event.keyCode == 61 &&
           (event.flags & EventFlags::deviceRightOption);
  });
  (*tap)->setSwallowableKeys([] {
    return std::vector<SwallowableKey>{{.keyCode = 61}, {.keyCode = 9, .modifiers = shortcut, .anyModifiers = false}};
  });
  Keyboard keyboard(windowSession->display());
  fence(keyboard, seen);

  struct Locks {
    const char* name;
    bool caps;
    bool num;
  };
  for (auto locks : {Locks{"no lock", false, false}, Locks{"Caps Lock", true, false}, Locks{"Num Lock", false, true},
                     Locks{"both locks", true, true}}) {
    SCOPED_TRACE(locks.name);
    if (locks.caps) keyboard.tap(XK_Caps_Lock);
    if (locks.num) keyboard.tap(XK_Num_Lock);
    fence(keyboard, seen);
    auto from = window.eventCount();
    auto seenFrom = seen.count();
    keyboard.key(XK_Control_L, true);
    keyboard.key(XK_Shift_L, true);
    keyboard.tap(XK_v);
    keyboard.key(XK_Shift_L, false);
    keyboard.key(XK_Control_L, false);
    keyboard.tap(XK_Alt_R);
    // A V without the shortcut's modifiers is the user's: it reaches the field.
    keyboard.tap(XK_v);
    ASSERT_TRUE(window.waitFor([](const WindowEvent& e) { return isKey(e, "v") || isKey(e, "V"); }, from).has_value());
    EXPECT_TRUE(seen.waitFor(
        [](const KeyEvent& e) {
          return e.type == KeyEventType::keyDown && e.keyCode == 9 && (e.flags & shortcut) == shortcut;
        },
        seenFrom));
    EXPECT_TRUE(seen.waitFor(
        [](const KeyEvent& e) { return e.keyCode == 61 && (e.flags & EventFlags::deviceRightOption); }, seenFrom));
    auto events = window.events();
    int presses = 0;
    for (std::size_t i = from; i < events.size(); ++i) presses += isKey(events[i], "v") || isKey(events[i], "V");
    EXPECT_EQ(presses, 1) << "the shortcut's V is swallowed, the plain one passes";
    EXPECT_FALSE(windowPressed(window, from, {"Alt_R", "ISO_Level3_Shift"}));
    if (locks.caps) keyboard.tap(XK_Caps_Lock);
    if (locks.num) keyboard.tap(XK_Num_Lock);
  }
}

TEST(X11EventTap, KeypadEnterAndEscapeAreGrabbedOnlyWhileListed) {
  TAMSEL_TAP_LANE(window);
  MainThread main;
  auto tap = X11EventTap::connect(main.delivery(), Clock::monotonic(), {});
  ASSERT_TRUE(tap.has_value()) << tap.error();
  Seen seen;
  // The key path lists the submit keys while a dictation is live; the callback would swallow them
  // whenever it is asked, so a key that reaches the window is one the tap no longer grabs.
  std::atomic<bool> live{true};
  auto port = (*tap)->createTap(keyDownMask | keyUpMask | flagsChangedMask, [&](const KeyEvent& event) {
    seen.add(event);
    return event.type == KeyEventType::keyDown &&
           (event.keyCode == KeyCodes::keypadEnter || event.keyCode == KeyCodes::escape);
  });
  auto listed = [&] {
    std::vector<SwallowableKey> keys{{.keyCode = 61}};
    if (live) keys.insert(keys.end(), {{.keyCode = KeyCodes::keypadEnter}, {.keyCode = KeyCodes::escape}});
    return keys;
  };
  (*tap)->setSwallowableKeys(listed);
  Keyboard keyboard(windowSession->display());
  fence(keyboard, seen);

  auto from = window.eventCount();
  auto seenFrom = seen.count();
  keyboard.tap(XK_KP_Enter);
  keyboard.tap(XK_Escape);
  ASSERT_TRUE(seen.waitFor(
      [](const KeyEvent& e) { return e.type == KeyEventType::keyDown && e.keyCode == KeyCodes::escape; }, seenFrom));
  fence(keyboard, seen);
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["text"] == "bb"; }).has_value());
  // Escape too, though openbox binds Alt+Escape: the key's other combinations are the tap's.
  EXPECT_FALSE(windowPressed(window, from, {"KP_Enter", "Escape"})) << "swallowed while live";

  // The dictation ends and the grabs go. (The list is read again after every answered event, on
  // the main queue; handing it in again orders the change before the fence.) One fence is enough:
  // the tap hands on no key typed after the change before the server has taken its ungrabs (a busy
  // server took the test's KP_Enter before the last of them when the tap only sent them).
  live = false;
  (*tap)->setSwallowableKeys(listed);
  fence(keyboard, seen);
  from = window.eventCount();
  keyboard.tap(XK_KP_Enter);
  keyboard.tap(XK_Escape);
  EXPECT_TRUE(window.waitFor([](const WindowEvent& e) { return isKey(e, "KP_Enter"); }, from).has_value());
  EXPECT_TRUE(window.waitFor([](const WindowEvent& e) { return isKey(e, "Escape"); }, from).has_value());
  EXPECT_TRUE(
      window.waitFor([](const WindowEvent& e) { return e.value("event", "") == "activate"; }, from).has_value());
}

TEST(X11EventTap, EndingTheTapWhileAKeyIsFrozenReleasesTheKeyboard) {
  TAMSEL_TAP_LANE(window);
  MainThread main;
  // No answer bound comes into play: only the end of the tap can let the key go.
  auto tap = X11EventTap::connect(main.delivery(), Clock::monotonic(), {.display = "", .answerBound = std::chrono::hours(1)});
  ASSERT_TRUE(tap.has_value()) << tap.error();
  Seen seen;
  StalledHandler stalled;
  auto port = (*tap)->createTap(keyDownMask | flagsChangedMask, stalled.handler(seen));
  (*tap)->setSwallowableKeys([] { return std::vector<SwallowableKey>{{.keyCode = 61}}; });
  Keyboard keyboard(windowSession->display());
  fence(keyboard, seen);

  auto from = window.eventCount();
  keyboard.key(XK_Alt_R, true);
  ASSERT_TRUE(stalled.waitUntilEntered());
  keyboard.key(XK_Alt_R, false);
  keyboard.tap(XK_c);
  // As the program's end (its quit on a termination signal) destroys it: the frozen key goes on,
  // then everything typed behind it.
  tap->reset();
  EXPECT_TRUE(window.waitFor([](const WindowEvent& e) { return isKey(e, "Alt_R"); }, from).has_value());
  EXPECT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["text"] == "bc"; }).has_value());
  stalled.release();
}

// The X server's end (the user's session ending) reaches the program's handler once, from the first
// connection that meets it; the process goes on through a later call on another dead connection,
// and the tap's reader has stopped reading, so ending the tap returns.
TEST(X11EventTap, TheServersEndReachesTheHandlerOnceAndTheProcessGoesOn) {
  TAMSEL_DESKTOP_LANE(session);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> ends;
  x11::setConnectionEndHandler([&](const std::string& display) {
    {
      std::lock_guard guard(lock);
      ends.push_back(display);
    }
    changed.notify_all();
  });
  MainThread main;
  auto tap = X11EventTap::connect(main.delivery(), Clock::monotonic(), {.display = session->display()});
  ASSERT_TRUE(tap.has_value()) << tap.error();
  auto names = X11KeyNames::connect(session->display());
  ASSERT_TRUE(names.has_value()) << names.error();
  ASSERT_TRUE((*names)->text(9).has_value());

  session->endDisplay();
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, testing::desktop::startBound, [&] { return !ends.empty(); }));
  }
  // Its round trip meets the end on a connection of its own: it answers from the keymap it holds,
  // and the process goes on.
  (void)(*names)->text(9);
  tap->reset();
  x11::setConnectionEndHandler(nullptr);
  std::lock_guard guard(lock);
  EXPECT_EQ(ends, std::vector<std::string>{session->display()});
}

TEST(X11EventTap, AnUnansweredGrabPassesTheKeyAndDisablesTheTapUntilEnabledAgain) {
  TAMSEL_TAP_LANE(window);
  MainThread main;
  ManualClock clock;
  auto tap = X11EventTap::connect(main.delivery(), clock, {});
  ASSERT_TRUE(tap.has_value()) << tap.error();
  Seen seen;
  StalledHandler stalled;
  auto port = (*tap)->createTap(keyDownMask | flagsChangedMask, stalled.handler(seen));
  (*tap)->setSwallowableKeys([] { return std::vector<SwallowableKey>{{.keyCode = 61}}; });
  Keyboard keyboard(windowSession->display());
  fence(keyboard, seen);

  keyboard.key(XK_Alt_R, true);
  ASSERT_TRUE(stalled.waitUntilEntered());
  // The keyboard is frozen until the tap answers: the bound passes, the key goes on to the window.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       clock.pendingWakes() == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();  // the tap thread starts its timed wait
  }
  clock.advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(window.waitFor([](const WindowEvent& e) { return isKey(e, "Alt_R"); }).has_value());
  keyboard.key(XK_Alt_R, false);
  stalled.release();
  ASSERT_TRUE(seen.waitFor([](const KeyEvent& e) { return e.type == KeyEventType::tapDisabledByTimeout; }));
  EXPECT_FALSE(port->isEnabled());

  // Disabled, the tap holds no grab: the key reaches the window without waiting for an answer.
  auto from = window.eventCount();
  keyboard.tap(XK_Alt_R);
  EXPECT_TRUE(window.waitFor([](const WindowEvent& e) { return isKey(e, "Alt_R"); }, from).has_value());

  port->setEnabled(true);
  fence(keyboard, seen);
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["text"] == "bb"; }).has_value());
  from = window.eventCount();
  keyboard.key(XK_Alt_R, true);
  keyboard.key(XK_Alt_R, false);
  keyboard.tap(XK_c);
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["text"] == "bbc"; }).has_value());
  auto events = window.events();
  for (std::size_t i = from; i < events.size(); ++i) EXPECT_FALSE(isKey(events[i], "Alt_R")) << "swallowed again";
}

}  // namespace
}  // namespace tamsel::platform::event_tap
