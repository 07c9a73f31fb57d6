#pragma once
// What the dictation-key tap reports, implemented by the dictation coordinator. Every call is made
// on the main thread, inside the tap's callback; an answer of true means the handler consumed the
// key and the event is swallowed. Times are seconds of system uptime.
#include <cstdint>

namespace tamsel::app::capture {

class HotkeyHandling {
 public:
  virtual ~HotkeyHandling() = default;
  // A listened dictation key went down while none was held.
  virtual bool handleROptDown(bool shiftHeld, double at) = 0;
  // The held dictation key went up; the answer is only logged: the release is swallowed exactly
  // when its press was.
  virtual bool handleROptUp(double at) = 0;
  // The hands-free switch key went down.
  virtual bool handleRCmdDown() = 0;
  virtual bool handleEscape(bool optionHeld) = 0;
  // Return or keypad Enter.
  virtual bool handleEnter(bool shiftHeld) = 0;
  // Any other key went down; it always passes.
  virtual void handleOtherKey(std::uint16_t keyCode) = 0;
  // Whether Return, keypad Enter and Escape may be swallowed now: while a dictation is live or a
  // session is still finalizing. A key path that claims keys in advance (X11's grabs, which freeze
  // the keyboard until answered) claims them only then.
  virtual bool claimsSubmitKeys() const { return true; }
};

}  // namespace tamsel::app::capture
