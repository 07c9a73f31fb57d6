#pragma once
// DeskWorld: the simulated desktop itself. One object holds the applications (the frontmost one
// first in activation order), their windows and text fields, the screens, the event taps, the
// input-source registry and the attached input methods, and runs the key path: an injected key goes
// to the taps (newest first; a tap that answers true swallows it), then to the input-method
// controller of the focused field (which may consume it), then to the field, where a Return is
// recorded as a submission with its user data.
//
// The in-memory twin of every platform interface reads this one object, and the broker
// (tamsel-simdesk) serves it to processes, so both see the same behaviour.
//
// Thread-safe. Lock order: keyPathLock_ (one key path at a time), then lock_ (the state). Taps,
// input methods and listeners are never called under lock_, so they may call back into any
// operation; a key path holds keyPathLock_ while it calls the taps and the input method, so those
// must not inject a key synchronously (the broker and the memory twin queue posted keys).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/sim/ax_value.h"
#include "platform/sim/desk_types.h"

namespace tamsel::platform::sim {

// A notice of the desktop, pushed to listeners.
struct DeskEvent {
  std::string name{};
  std::int32_t pid = 0;
  std::string bundleID{};
  std::int64_t windowNumber = 0;
  Point location{};           // mouse-down: global top-left space
  double timestamp = 0;     // seconds of CLOCK_MONOTONIC
  std::string sourceID{};
  std::int64_t tap = 0;
  int button = 0;           // mouse-down: 0 left, 1 right, 2 other
  // fieldChanged: the field and its text, selection and marked range after the change. `revision`
  // counts the desktop's field changes from 1, so a listener that gets notices from several
  // threads can put them back in the order they happened.
  std::int64_t field = 0;
  std::u16string value{};
  TextRange selection{0, 0};
  TextRange marked{};
  std::int64_t revision = 0;
  bool operator==(const DeskEvent&) const = default;
};

namespace DeskEvents {
inline constexpr std::string_view didLaunchApplication = "didLaunchApplication";
inline constexpr std::string_view didActivateApplication = "didActivateApplication";
inline constexpr std::string_view didTerminateApplication = "didTerminateApplication";
inline constexpr std::string_view mouseDown = "mouseDown";
inline constexpr std::string_view enabledInputSourcesChanged = "enabledInputSourcesChanged";
inline constexpr std::string_view selectedInputSourceChanged = "selectedInputSourceChanged";
inline constexpr std::string_view tapDisabledByTimeout = "tapDisabledByTimeout";
inline constexpr std::string_view fieldChanged = "fieldChanged";
}  // namespace DeskEvents

// The input method behind one input source: its controllers are told of activations and asked to
// handle keys. `handle` answers none when the input method did not answer in time.
class InputMethodHost {
 public:
  virtual ~InputMethodHost() = default;
  virtual void activateServer(std::int64_t controller, std::int64_t field) = 0;
  virtual void deactivateServer(std::int64_t controller, std::int64_t field) = 0;
  virtual void commitComposition(std::int64_t controller, std::int64_t field) = 0;
  virtual void inputControllerWillClose(std::int64_t controller, std::int64_t field) = 0;
  virtual std::optional<bool> handle(std::int64_t controller, std::int64_t field, const KeyEvent& event) = 0;
};

// Where one injected key went.
struct KeyDelivery {
  std::optional<std::int64_t> swallowedByTap{};      // the tap that swallowed it
  std::optional<std::int64_t> consumedByController{};  // the controller that consumed it
  std::optional<std::int64_t> field{};                // the field it reached
  std::vector<std::int64_t> tapsSeen{};               // taps called, in order
  bool operator==(const KeyDelivery&) const = default;
};

struct FieldSpec {
  std::string role = "AXTextField";
  bool secure = false;
  bool valueSettable = true;
  std::u16string value{};
  std::u16string placeholder{};
  Rect frame{10, 10, 400, 24};
  std::optional<TextRange> selection{};  // clamped to the value; absent: the caret at its end
};

// Font attributes at an index of a field (all fields use DeskFont).
struct FontAttributes {
  std::string fontName{DeskFont::name};
  double pointSize = DeskFont::pointSize;
  bool fixedPitch = true;
  double maximumAdvancement = DeskFont::cellWidth;
  bool operator==(const FontAttributes&) const = default;
};

// The wall-clock date of a moment given in seconds of `clock` (launch times, the login's start).
std::chrono::system_clock::time_point dateOfUptime(double uptime, const Clock& clock);

class DeskWorld {
 public:
  using TapCallback = std::function<std::optional<bool>(const KeyEvent&)>;  // none: no answer in time
  using Listener = std::function<void(const DeskEvent&)>;

  // `clock` gives launch times and the times of events that carry none (CLOCK_MONOTONIC in the
  // broker, a ManualClock in tests). One 1920 x 1080 screen; the default keyboard layout selected.
  explicit DeskWorld(Clock& clock);

  double uptime() const;
  const Clock& clock() const { return clock_; }
  // When the login session began (the world's creation), seconds of the clock.
  double loginUptime() const { return loginUptime_; }

  // --- Listeners ---------------------------------------------------------------------------------
  std::uint64_t addListener(Listener listener);
  void removeListener(std::uint64_t token);

  // --- Applications, windows, fields, screens ----------------------------------------------------
  // A simulated application (its pid from firstSimulatedPid up); not activated.
  std::int32_t launchApplication(const std::string& bundleID, const std::string& name);
  // A real process that connected (its own pid), launched at `launchUptime`.
  void addConnectedApplication(std::int32_t pid, const std::string& bundleID, const std::string& name,
                               double launchUptime);
  // Closes its fields' controllers, removes its windows and fields, activates the application
  // that was active before it. False for an unknown pid.
  bool terminateApplication(std::int32_t pid);
  bool activate(std::int32_t pid);
  std::optional<std::int64_t> addWindow(std::int32_t pid, const std::string& title, Rect frame);
  std::optional<std::int64_t> addField(std::int64_t window, const FieldSpec& spec);
  // Gives the field the focus of its application and activates that application.
  bool focusField(std::int64_t field);
  // A click at a global top-left point: a mouse-down notice, activation of the window's owner and,
  // on a field, the caret at the clicked index (after the input method committed its composition).
  void click(Point location, int button = 0);
  void setSecureEventInput(bool on);
  void setTrusted(std::int32_t pid, bool trusted);
  void setScreens(std::vector<Rect> screens);
  // The screens' visible frames (outside panels and docks), by index; a missing or empty one is the whole frame.
  void setVisibleFrames(std::vector<Rect> frames);

  std::optional<DeskApplication> application(std::int32_t pid) const;
  std::vector<DeskApplication> applications() const;  // launch order
  std::optional<std::int32_t> frontmostPid() const;
  std::optional<DeskWindow> window(std::int64_t number) const;
  std::vector<DeskWindow> windows() const;  // front to back
  std::optional<DeskField> field(std::int64_t id) const;
  // The focused field of the frontmost application.
  std::optional<std::int64_t> focusedField() const;
  std::vector<Rect> screens() const;
  std::vector<Rect> visibleFrames() const;
  Point mouseLocation() const;
  bool isTrusted(std::int32_t pid) const;
  // On while asked for explicitly or while the focused field is secure.
  bool isSecureEventInputEnabled() const;

  // --- Accessibility -------------------------------------------------------------------------------
  std::expected<AXValue, AXError> copyAttribute(const AXElementRef& element, std::string_view attribute) const;
  AXError setAttribute(const AXElementRef& element, std::string_view attribute, const AXValue& value);
  std::expected<bool, AXError> isAttributeSettable(const AXElementRef& element, std::string_view attribute) const;
  std::expected<AXValue, AXError> copyParameterizedAttribute(const AXElementRef& element, std::string_view attribute,
                                                            const AXValue& parameter) const;
  AXError performAction(const AXElementRef& element, std::string_view action);

  // --- Event taps and the key path --------------------------------------------------------------------
  // None when `ownerPid` is not trusted. New taps go first (head insert) and start enabled.
  std::optional<std::int64_t> createTap(std::int32_t ownerPid, std::uint64_t eventMask, TapCallback callback);
  void setTapEnabled(std::int64_t tap, bool enabled);
  bool isTapEnabled(std::int64_t tap) const;
  void removeTap(std::int64_t tap);
  void removeTapsOf(std::int32_t ownerPid);
  // Runs one key through the path. An event without a timestamp gets the clock's.
  KeyDelivery injectKey(KeyEvent event);
  // One key-down and key-up per code point of `text`, typed with key code 0.
  std::vector<KeyDelivery> typeText(const std::string& text);

  // --- Input methods -----------------------------------------------------------------------------------
  void attachInputMethod(const std::string& sourceID, std::shared_ptr<InputMethodHost> host);
  // Detaches the host (when it is still the one attached): its fields' marked text is unmarked where
  // it stands, so a field never keeps a composition nobody owns.
  void detachInputMethod(const std::string& sourceID, const InputMethodHost* host = nullptr);
  bool hasInputMethod(const std::string& sourceID) const;
  // The controller currently active and its field.
  std::optional<std::pair<std::int64_t, std::int64_t>> activeController() const;

  // The client text interface of one field, in UTF-16 units. Rectangles are in the bottom-left
  // space (origin at the bottom-left of the primary screen, y upwards), as the client reports them.
  std::optional<TextRange> selectedRange(std::int64_t field) const;
  std::optional<TextRange> markedRange(std::int64_t field) const;
  bool setMarkedText(std::int64_t field, const std::u16string& text, TextRange selectionRange,
                     TextRange replacementRange);
  bool insertText(std::int64_t field, const std::u16string& text, TextRange replacementRange);
  std::optional<Rect> firstRect(std::int64_t field, TextRange range, TextRange* actualRange) const;
  std::optional<FontAttributes> attributes(std::int64_t field, std::int64_t index, Rect* lineHeightRectangle) const;
  std::int64_t characterIndex(std::int64_t field, Point point) const;  // NSNotFound outside the field
  std::optional<std::u16string> substring(std::int64_t field, TextRange range, TextRange* actualRange) const;
  std::optional<std::int64_t> length(std::int64_t field) const;
  std::optional<std::string> bundleIdentifier(std::int64_t field) const;

  // --- Input sources -----------------------------------------------------------------------------------
  std::vector<InputSourceRecord> inputSources() const;
  // Adds or refreshes a source by id; a refresh keeps the enabled and selected state when the
  // record itself is not enabled.
  void registerInputSource(InputSourceRecord record);
  void unregisterInputSource(const std::string& sourceID);
  // Status codes as the Text Input Sources calls answer them: 0, or -50 (paramErr) for an unknown
  // source or one that may not be enabled or selected.
  std::int32_t enableInputSource(const std::string& sourceID);
  std::int32_t disableInputSource(const std::string& sourceID);
  std::int32_t selectInputSource(const std::string& sourceID);
  std::optional<InputSourceRecord> selectedInputSource() const;

 private:
  using Effects = std::vector<std::function<void()>>;
  struct Tap {
    std::int64_t id = 0;
    std::int32_t ownerPid = 0;
    std::uint64_t mask = 0;
    bool enabled = true;
    std::shared_ptr<TapCallback> callback;
  };

  void emit(Effects& effects, DeskEvent event) const;
  // A fieldChanged notice when the field's text, selection or marked range differ from `before`.
  void fieldChangedLocked(Effects& effects, const DeskField& field, const DeskField& before);
  void activateLocked(std::int32_t pid, Effects& effects);
  void refreshControllerLocked(Effects& effects);
  std::shared_ptr<InputMethodHost> selectedHostLocked() const;
  const DeskField* fieldLocked(std::int64_t id) const;
  DeskField* fieldLocked(std::int64_t id);
  std::vector<InputSourceRecord>::iterator sourceLocked(const std::string& sourceID);
  void replaceLocked(DeskField& field, TextRange range, const std::u16string& text);
  void deliverToField(std::int64_t field, const KeyEvent& event);
  void deliverToFieldLocked(DeskField& field, const KeyEvent& event);
  Rect rangeRectTopLeft(const DeskField& field, TextRange range, TextRange* actual) const;
  double primaryHeight() const;
  static void run(Effects& effects);

  Clock& clock_;
  const double loginUptime_;
  std::mutex keyPathLock_;
  mutable std::mutex lock_;
  std::map<std::int32_t, DeskApplication> applications_;
  std::vector<std::int32_t> launchOrder_;
  std::vector<std::int32_t> activationOrder_;  // most recent last
  std::map<std::int64_t, DeskWindow> windows_;
  std::vector<std::int64_t> windowOrder_;  // front first
  std::map<std::int64_t, DeskField> fields_;
  std::vector<Rect> screens_;
  std::vector<Rect> visibleFrames_;
  Point mouse_;
  bool secureEventInput_ = false;
  std::set<std::int32_t> untrusted_;
  std::vector<Tap> taps_;  // first runs first
  std::vector<InputSourceRecord> sources_;
  std::map<std::string, std::shared_ptr<InputMethodHost>> hosts_;
  std::map<std::int64_t, std::int64_t> controllers_;  // field -> controller
  std::optional<std::pair<std::int64_t, std::int64_t>> active_;  // controller, field
  std::shared_ptr<InputMethodHost> activeHost_;
  std::map<std::uint64_t, std::shared_ptr<Listener>> listeners_;
  std::uint64_t nextListener_ = 1;
  std::int32_t nextPid_ = firstSimulatedPid;
  std::int64_t nextWindow_ = 1;
  std::int64_t nextField_ = 1;
  std::int64_t nextTap_ = 1;
  std::int64_t nextController_ = 1;
  std::int64_t fieldRevision_ = 0;
};

}  // namespace tamsel::platform::sim
