#include "platform/event_tap/x11_event_tap.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "platform/event_tap/x11_connection_end.h"
#include "platform/event_tap/x11_keys.h"
#include "platform/os/clock_wait.h"

namespace tamsel::platform::event_tap {

namespace {

// Xlib reports request errors to one handler per process; the thread that made the requests
// collects the serials of those that failed.
thread_local std::vector<unsigned long>* failedRequests = nullptr;
int recordXError(Display*, XErrorEvent* error) {
  if (failedRequests != nullptr) failedRequests->push_back(error->serial);
  return 0;
}

void prepareXlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(recordXError);
  });
}

// Seconds of CLOCK_MONOTONIC at an X server time: the server counts the same clock in milliseconds,
// wrapping at 32 bits.
double uptimeOfServerTime(Time serverTime) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  auto nowMillis = static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
  auto behind = static_cast<std::uint32_t>(static_cast<std::uint32_t>(nowMillis) - static_cast<std::uint32_t>(serverTime));
  return static_cast<double>(nowMillis - behind) / 1000.0;
}

constexpr std::uint64_t shortcutModifiers =
    EventFlags::shift | EventFlags::control | EventFlags::option | EventFlags::command;

struct TapEntry {
  std::uint64_t mask = 0;
  std::shared_ptr<EventTaps::Callback> callback;
  bool enabled = true;
};

// A posted Return that the tap has yet to see: its press, then its release.
struct Token {
  std::int64_t userData = 0;
  Clock::Instant deadline;
  bool pressSeen = false;
};

// One passive grab: a key code with a modifier mask (AnyModifier for any).
using Grab = std::pair<int, unsigned>;

// A swallowable key's grab as the server took it: the modifier masks actually grabbed.
struct HeldKey {
  SwallowableKey key;
  std::vector<unsigned> masks;
};

}  // namespace

struct X11EventTap::State : std::enable_shared_from_this<State> {
  State(Delivery main, Clock& clock, Options options) : main(std::move(main)), clock(clock), options(std::move(options)) {}

  Delivery main;
  Clock& clock;
  Options options;
  int wakeFd = -1;

  // The tap thread's connection and what only that thread touches.
  Display* display = nullptr;
  int xiOpcode = 0;
  int minKeyCode = 8;
  int keySymsPerKeyCode = 1;
  std::vector<KeySym> keyboardMap;
  unsigned optionMask = Mod1Mask;
  unsigned commandMask = Mod4Mask;
  unsigned numLockMask = Mod2Mask;
  // The wanted grabs, each with the masks the server granted (AnyModifier, or where another client
  // holds one combination of the key, every combination that was free; none when all were taken).
  std::map<Grab, std::vector<unsigned>> grabbed;
  std::map<int, std::vector<HeldKey>> grabbedKeys;  // by X key code
  std::set<int> pressed;
  std::atomic<std::uint64_t> heldFlags{0};  // currentFlags() as the X thread last worked it out
  std::map<int, bool> repeated;  // whether the last press of a key was a repeat
  std::thread thread;

  // The connection synthetic events go out on.
  std::mutex postLock;
  Display* postDisplay = nullptr;

  std::mutex lock;
  std::condition_variable_any answered;
  std::map<std::int64_t, TapEntry> taps;
  std::int64_t nextTap = 1;
  SwallowableKeys keysSource;
  std::vector<SwallowableKey> swallowable;
  std::deque<Token> tokens;
  std::uint64_t asked = 0;
  std::uint64_t answeredSerial = 0;
  bool answerSwallows = false;
  bool stopping = false;
  // Set by every change the grabs may follow (the keys, a tap's enabling, the keyboard's mapping);
  // the tap thread applies them before it handles its next event.
  std::atomic<bool> grabsStale{true};

  void wake() {
    grabsStale.store(true);
    std::uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }

  KeySym keySymOf(int keyCode) const {
    auto index = static_cast<std::size_t>((keyCode - minKeyCode) * keySymsPerKeyCode);
    if (keyCode < minKeyCode || index >= keyboardMap.size()) return NoSymbol;
    return keyboardMap[index];
  }

  void loadKeyboard() {
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &per);
    minKeyCode = minCode;
    keySymsPerKeyCode = std::max(per, 1);
    keyboardMap.assign(map, map + static_cast<std::size_t>((maxCode - minCode + 1) * per));
    XFree(map);
    // Which of Mod1..Mod5 hold Alt, Super and Num Lock on this server.
    XModifierKeymap* modifiers = XGetModifierMapping(display);
    auto maskHolding = [&](KeySym first, KeySym second, unsigned fallback) {
      for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
        for (int k = 0; k < modifiers->max_keypermod; ++k) {
          KeyCode code = modifiers->modifiermap[modifier * modifiers->max_keypermod + k];
          if (code == 0) continue;
          KeySym sym = keySymOf(code);
          if (sym == first || sym == second) return 1u << modifier;
        }
      }
      return fallback;
    };
    optionMask = maskHolding(XK_Alt_L, XK_Alt_R, Mod1Mask);
    commandMask = maskHolding(XK_Super_L, XK_Super_R, Mod4Mask);
    numLockMask = maskHolding(XK_Num_Lock, XK_Num_Lock, Mod2Mask);
    XFreeModifiermap(modifiers);
  }

  std::uint64_t currentFlags() const {
    std::uint64_t flags = 0;
    for (int keyCode : pressed) flags |= x11::modifierFlagsOfKeySym(keySymOf(keyCode));
    return flags;
  }

  // The grabs the swallowable keys need while a tap is enabled: each of a key's key codes, with any
  // modifiers or with its own and each combination of Caps Lock and Num Lock.
  std::map<Grab, SwallowableKey> wantedGrabs() {
    std::vector<SwallowableKey> keys;
    {
      std::lock_guard guard(lock);
      bool anyEnabled = std::any_of(taps.begin(), taps.end(), [](const auto& tap) { return tap.second.enabled; });
      if (anyEnabled && !stopping) keys = swallowable;
    }
    std::map<Grab, SwallowableKey> wanted;
    for (const auto& key : keys) {
      auto syms = x11::keySymsOfKeyCode(key.keyCode);
      if (!syms) continue;
      // The key that carries the first keysym, else the one that carries the second (AltGr where a
      // layout puts it on the right Alt key).
      int code = XKeysymToKeycode(display, syms->first);
      if (code == 0 && syms->second != 0) code = XKeysymToKeycode(display, syms->second);
      if (code == 0) continue;
      {
        if (key.anyModifiers) {
          wanted.emplace(Grab{code, AnyModifier}, key);
          continue;
        }
        unsigned base = maskOf(key.modifiers);
        for (unsigned extra : {0u, static_cast<unsigned>(LockMask), numLockMask, LockMask | numLockMask}) {
          wanted.emplace(Grab{code, base | extra}, key);
        }
      }
    }
    return wanted;
  }

  // The X modifier mask of the shift, control, option and command bits of `flags`.
  unsigned maskOf(std::uint64_t flags) const {
    unsigned mask = 0;
    if (flags & EventFlags::shift) mask |= ShiftMask;
    if (flags & EventFlags::control) mask |= ControlMask;
    if (flags & EventFlags::option) mask |= optionMask;
    if (flags & EventFlags::command) mask |= commandMask;
    return mask;
  }

  // Grabs `code` with each of `masks` and answers those the server granted (another client, a window
  // manager's shortcut, may hold some).
  std::vector<unsigned> grabEach(int code, const std::set<unsigned>& masks) {
    std::vector<unsigned long> failed;
    std::vector<std::pair<unsigned long, unsigned>> sent;
    failedRequests = &failed;
    for (unsigned mask : masks) {
      sent.emplace_back(NextRequest(display), mask);
      XGrabKey(display, code, mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeSync);
    }
    XSync(display, False);
    failedRequests = nullptr;
    std::vector<unsigned> granted;
    for (const auto& [serial, mask] : sent) {
      if (std::find(failed.begin(), failed.end(), serial) == failed.end()) granted.push_back(mask);
    }
    return granted;
  }

  std::vector<unsigned> grabKey(const Grab& grab) {
    auto granted = grabEach(grab.first, {grab.second});
    if (!granted.empty() || grab.second != AnyModifier) return granted;
    // An AnyModifier grab fails whole where another client holds any one combination of the key
    // (openbox binds Alt+Escape): every combination of the modifiers the tap tells apart and the
    // locks is grabbed on its own instead, so that only the taken ones stay unswallowable.
    const unsigned bits[] = {ShiftMask, ControlMask, optionMask, commandMask, LockMask, numLockMask};
    std::set<unsigned> each;
    for (unsigned combination = 0; combination < (1u << std::size(bits)); ++combination) {
      unsigned mask = 0;
      for (std::size_t bit = 0; bit < std::size(bits); ++bit) {
        if (combination & (1u << bit)) mask |= bits[bit];
      }
      each.insert(mask);
    }
    return grabEach(grab.first, each);
  }

  void ungrab(const Grab& grab, const std::vector<unsigned>& masks) {
    for (unsigned mask : masks) XUngrabKey(display, grab.first, mask, DefaultRootWindow(display));
  }

  // Tried once for each wanted grab: a combination another client holds is not asked for again
  // until the keys change. Returns once the server has them all: only a round trip orders them
  // before the requests of other clients (the XTest of a keyboard, say) that it takes after.
  void applyGrabs() {
    auto wanted = wantedGrabs();
    for (auto grab = grabbed.begin(); grab != grabbed.end();) {
      if (wanted.contains(grab->first)) {
        ++grab;
        continue;
      }
      ungrab(grab->first, grab->second);
      grab = grabbed.erase(grab);
    }
    grabbedKeys.clear();
    for (const auto& [grab, key] : wanted) {
      auto held = grabbed.find(grab);
      if (held == grabbed.end()) held = grabbed.emplace(grab, grabKey(grab)).first;
      if (held->second.empty()) continue;
      auto& keys = grabbedKeys[grab.first];
      auto same = std::find_if(keys.begin(), keys.end(), [&](const HeldKey& k) { return k.key == key; });
      if (same == keys.end()) {
        keys.push_back({key, held->second});
      } else {
        same->masks.insert(same->masks.end(), held->second.begin(), held->second.end());
      }
    }
    XSync(display, False);
  }

  // A change made before an event was handled is in place at the server before that event reaches
  // the callbacks: once they see a key typed after the change, keys typed from then on meet it.
  void applyGrabsIfStale() {
    if (grabsStale.exchange(false)) applyGrabs();
  }

  // Whether a press of `keyCode` with `flags` down activates one of this tap's grabs.
  bool pressIsGrabbed(int keyCode, std::uint64_t flags) const {
    auto found = grabbedKeys.find(keyCode);
    if (found == grabbedKeys.end()) return false;
    const auto down = flags & ~x11::modifierFlagsOfKeySym(keySymOf(keyCode)) & shortcutModifiers;
    return std::any_of(found->second.begin(), found->second.end(), [&](const HeldKey& held) {
      if (!held.key.anyModifiers) return held.key.modifiers == down;
      // Granted for any modifiers, or for this combination (the locks aside).
      const unsigned mask = maskOf(down);
      return std::any_of(held.masks.begin(), held.masks.end(), [&](unsigned granted) {
        return granted == AnyModifier || (granted & ~(LockMask | numLockMask)) == mask;
      });
    });
  }

  // The tap's event for a press or release of an X key code; the tracked key state is updated first.
  KeyEvent eventOf(int keyCode, bool press, Time serverTime) {
    KeySym sym = keySymOf(keyCode);
    KeyEvent event;
    event.keyCode = x11::keyCodeOfKeySym(sym);
    event.timestamp = uptimeOfServerTime(serverTime);
    const bool modifier = x11::modifierFlagsOfKeySym(sym) != 0;
    event.flags = currentFlags();
    event.type = modifier ? KeyEventType::flagsChanged : (press ? KeyEventType::keyDown : KeyEventType::keyUp);
    if (press && !modifier) event.autorepeat = repeated[keyCode];
    if (event.keyCode == KeyCodes::returnKey) attachToken(event, press);
    return event;
  }

  void attachToken(KeyEvent& event, bool press) {
    std::lock_guard guard(lock);
    auto now = clock.now();
    while (!tokens.empty() && tokens.front().deadline < now) tokens.pop_front();
    if (tokens.empty()) return;
    auto& token = tokens.front();
    if (press == token.pressSeen) return;
    event.sourceUserData = token.userData;
    event.sourceStateID = EventSourceState::privateState;
    event.sourcePid = static_cast<std::int32_t>(::getpid());
    if (press) {
      token.pressSeen = true;
    } else {
      tokens.pop_front();
    }
  }

  // Hands events to the callbacks on the main queue; with a serial, the swallow answer comes back
  // under that serial.
  void deliver(std::vector<KeyEvent> events, std::optional<std::uint64_t> serial) {
    main([weak = weak_from_this(), events = std::move(events), serial] {
      auto state = weak.lock();
      if (!state) return;
      bool swallow = false;
      for (const auto& event : events) swallow = state->callTaps(event) || swallow;
      state->refreshSwallowable();
      if (!serial) return;
      {
        std::lock_guard guard(state->lock);
        state->answeredSerial = *serial;
        state->answerSwallows = swallow;
      }
      state->answered.notify_all();
    });
  }

  // On the main queue: the taps that want the event, newest first, until one swallows it.
  bool callTaps(const KeyEvent& event) {
    const bool pseudo = event.type == KeyEventType::tapDisabledByTimeout || event.type == KeyEventType::tapDisabledByUserInput;
    std::vector<std::pair<std::int64_t, std::shared_ptr<Callback>>> wanting;
    {
      std::lock_guard guard(lock);
      for (auto tap = taps.rbegin(); tap != taps.rend(); ++tap) {
        if (pseudo || (tap->second.enabled && (tap->second.mask & sim::eventMaskBit(event.type)) != 0)) {
          wanting.emplace_back(tap->first, tap->second.callback);
        }
      }
    }
    for (const auto& [id, callback] : wanting) {
      {
        std::lock_guard guard(lock);
        if (!taps.contains(id)) continue;  // invalidated by an earlier callback
      }
      if ((*callback)(event) && !pseudo) return true;
    }
    return false;
  }

  void refreshSwallowable() {
    SwallowableKeys source;
    {
      std::lock_guard guard(lock);
      source = keysSource;
    }
    if (!source) return;
    auto keys = source();
    {
      std::lock_guard guard(lock);
      if (keys == swallowable) return;
      swallowable = std::move(keys);
    }
    wake();
  }

  // A key's press or release as XInput2 reports it to every client, or its release as an active
  // grab of this tap's reports it instead (the server then sends the raw event to no one).
  void onKey(int keyCode, bool press, Time serverTime) {
    if (press) {
      repeated[keyCode] = pressed.contains(keyCode);
      pressed.insert(keyCode);
    } else if (pressed.erase(keyCode) == 0) {
      return;  // already reported by the other of the two
    }
    const auto flags = currentFlags();
    heldFlags.store(flags, std::memory_order_relaxed);
    // The press of a grabbed key comes again as the grab's own event, which is answered.
    if (press && pressIsGrabbed(keyCode, flags)) return;
    deliver({eventOf(keyCode, press, serverTime)}, std::nullopt);
  }

  void onGrabbedPress(const XKeyEvent& key) {
    auto event = eventOf(static_cast<int>(key.keycode), true, key.time);
    std::uint64_t serial = 0;
    {
      std::lock_guard guard(lock);
      serial = ++asked;
    }
    deliver({event}, serial);
    bool inTime = false;
    bool swallow = false;
    {
      std::unique_lock guard(lock);
      inTime = waitFor(answered, guard, clock, std::chrono::duration_cast<Clock::Duration>(options.answerBound),
                       [&] { return answeredSerial == serial || stopping; }) &&
               answeredSerial == serial;
      swallow = inTime && answerSwallows;
      if (!inTime) {
        for (auto& [id, tap] : taps) tap.enabled = false;
        grabsStale.store(true);
      }
    }
    // What the answer changed (the key path's list, the tap disabled) is in place before the
    // keyboard thaws: the keys typed behind this one, queued while it was frozen, meet the new grabs.
    applyGrabsIfStale();
    if (swallow) {
      XAllowEvents(display, AsyncKeyboard, key.time);
      XUngrabKeyboard(display, key.time);
    } else {
      XAllowEvents(display, ReplayKeyboard, key.time);
    }
    XFlush(display);
    if (!inTime) {
      KeyEvent notice{.type = KeyEventType::tapDisabledByTimeout};
      deliver({notice}, std::nullopt);
    }
  }

  // Before the thread starts, so that no key typed after connect() returns goes unseen.
  void selectRawKeys() {
    XIEventMask mask{};
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof bits;
    mask.mask = bits;
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
  }

  void run() {
    for (;;) {
      {
        std::lock_guard guard(lock);
        if (stopping) break;
      }
      applyGrabsIfStale();
      while (!x11::connectionEnded(display) && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        applyGrabsIfStale();
        handle(event);
      }
      // The server has gone: its socket would read as ready for ever. The program's handler has the end.
      if (x11::connectionEnded(display)) return;
      pollfd ready[2] = {{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0},
                         {.fd = wakeFd, .events = POLLIN, .revents = 0}};
      if (::poll(ready, 2, -1) < 0 && errno != EINTR) break;
      if (ready[1].revents & POLLIN) {
        std::uint64_t count;
        (void)!::read(wakeFd, &count, sizeof count);
      }
    }
    for (const auto& [grab, masks] : grabbed) ungrab(grab, masks);
    grabbed.clear();
    XSync(display, False);
  }

  void handle(XEvent& event) {
    if (event.type == GenericEvent && event.xcookie.extension == xiOpcode && XGetEventData(display, &event.xcookie)) {
      if (event.xcookie.evtype == XI_RawKeyPress || event.xcookie.evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        onKey(raw->detail, event.xcookie.evtype == XI_RawKeyPress, raw->time);
      }
      XFreeEventData(display, &event.xcookie);
      return;
    }
    if (event.type == KeyPress) {
      onGrabbedPress(event.xkey);
      return;
    }
    if (event.type == KeyRelease) {
      onKey(static_cast<int>(event.xkey.keycode), false, event.xkey.time);
      return;
    }
    if (event.type == MappingNotify) {
      // Key codes or modifiers may have moved: the next applyGrabs moves what it must. (The master
      // keyboard also reports a mapping change whenever another device types, XTest's included;
      // grabbing everything anew each time would leave keys unclaimed in between.)
      XRefreshKeyboardMapping(&event.xmapping);
      loadKeyboard();
      grabsStale.store(true);
    }
  }
};

namespace {

class X11Port final : public EventTapPort {
 public:
  X11Port(std::shared_ptr<X11EventTap::State> state, std::int64_t id) : state_(std::move(state)), id_(id) {}
  ~X11Port() override { invalidate(); }
  void setEnabled(bool enabled) override {
    {
      std::lock_guard guard(state_->lock);
      auto tap = state_->taps.find(id_);
      if (tap == state_->taps.end() || tap->second.enabled == enabled) return;
      tap->second.enabled = enabled;
    }
    state_->wake();
  }
  bool isEnabled() const override {
    std::lock_guard guard(state_->lock);
    auto tap = state_->taps.find(id_);
    return tap != state_->taps.end() && tap->second.enabled;
  }
  void invalidate() override {
    {
      std::lock_guard guard(state_->lock);
      if (state_->taps.erase(id_) == 0) return;
    }
    state_->wake();
  }
  bool isValid() const override {
    std::lock_guard guard(state_->lock);
    return state_->taps.contains(id_);
  }

 private:
  std::shared_ptr<X11EventTap::State> state_;
  std::int64_t id_;
};

}  // namespace

std::expected<std::unique_ptr<X11EventTap>, std::string> X11EventTap::connect(Delivery main, Clock& clock,
                                                                              Options options) {
  prepareXlib();
  const char* name = options.display.empty() ? nullptr : options.display.c_str();
  auto state = std::make_shared<State>(std::move(main), clock, options);
  state->display = XOpenDisplay(name);
  if (state->display == nullptr) return std::unexpected(std::string("cannot open the X display"));
  state->postDisplay = XOpenDisplay(name);
  auto fail = [&](std::string reason) -> std::expected<std::unique_ptr<X11EventTap>, std::string> {
    XCloseDisplay(state->display);
    if (state->postDisplay != nullptr) XCloseDisplay(state->postDisplay);
    return std::unexpected(std::move(reason));
  };
  if (state->postDisplay == nullptr) return fail("cannot open the X display");
  x11::watchConnectionEnd(state->display);
  x11::watchConnectionEnd(state->postDisplay);
  int event = 0, error = 0;
  if (!XQueryExtension(state->display, "XInputExtension", &state->xiOpcode, &event, &error)) {
    return fail("the X server has no XInput extension");
  }
  int major = 2, minor = 2;
  if (XIQueryVersion(state->display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
    return fail("the X server's XInput is older than 2.1");
  }
  int xtestEvent = 0, xtestError = 0, xtestMajor = 0, xtestMinor = 0;
  if (!XTestQueryExtension(state->postDisplay, &xtestEvent, &xtestError, &xtestMajor, &xtestMinor)) {
    return fail("the X server has no XTest extension");
  }
  state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wakeFd < 0) return fail("no eventfd");
  state->loadKeyboard();
  state->selectRawKeys();
  state->thread = std::thread([raw = state.get()] { raw->run(); });
  return std::unique_ptr<X11EventTap>(new X11EventTap(std::move(state)));
}

X11EventTap::X11EventTap(std::shared_ptr<State> state) : state_(std::move(state)) {}

X11EventTap::~X11EventTap() {
  {
    std::lock_guard guard(state_->lock);
    state_->stopping = true;
    state_->taps.clear();
  }
  state_->answered.notify_all();
  state_->wake();
  state_->thread.join();
  x11::closeConnection(state_->display);
  x11::closeConnection(state_->postDisplay);
  ::close(state_->wakeFd);
}

std::shared_ptr<EventTapPort> X11EventTap::createTap(std::uint64_t eventMask, Callback callback) {
  std::int64_t id = 0;
  {
    std::lock_guard guard(state_->lock);
    id = state_->nextTap++;
    state_->taps[id] = TapEntry{eventMask, std::make_shared<Callback>(std::move(callback)), true};
  }
  state_->wake();
  return std::make_shared<X11Port>(state_, id);
}

bool X11EventTap::post(const KeyEvent& event) {
  if (event.type == KeyEventType::tapDisabledByTimeout || event.type == KeyEventType::tapDisabledByUserInput) return false;
  auto syms = x11::keySymsOfKeyCode(event.keyCode);
  if (!syms) return false;
  std::lock_guard postGuard(state_->postLock);
  KeyCode code = XKeysymToKeycode(state_->postDisplay, syms->first);
  if (code == 0 && syms->second != 0) code = XKeysymToKeycode(state_->postDisplay, syms->second);
  if (code == 0) return false;
  bool press = event.type == KeyEventType::keyDown;
  if (event.type == KeyEventType::flagsChanged) {
    auto own = x11::modifierFlagsOfKeySym(syms->first);
    press = own != 0 && (event.flags & own) == own;
  }
  if (press && event.sourceUserData != 0 && event.keyCode == KeyCodes::returnKey) {
    std::lock_guard guard(state_->lock);
    state_->tokens.push_back({event.sourceUserData,
                              state_->clock.now() + std::chrono::duration_cast<Clock::Duration>(state_->options.tokenBound)});
  }
  if (!XTestFakeKeyEvent(state_->postDisplay, code, press ? True : False, CurrentTime)) return false;
  XFlush(state_->postDisplay);
  return true;
}

std::uint64_t X11EventTap::modifierFlags() const { return state_->heldFlags.load(std::memory_order_relaxed); }

double X11EventTap::uptime() const {
  return std::chrono::duration<double>(state_->clock.now().time_since_epoch()).count();
}

void X11EventTap::setSwallowableKeys(SwallowableKeys keys) {
  {
    std::lock_guard guard(state_->lock);
    state_->keysSource = std::move(keys);
  }
  state_->refreshSwallowable();
  state_->wake();
}

}  // namespace tamsel::platform::event_tap
