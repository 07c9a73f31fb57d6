#pragma once
// InputMethodKit over input-method-v2 (zwp_input_method_manager_v2, wlroots compositors such as
// sway): the program is the input method of the compositor's first seat and serves the text input
// (text-input-v3) that has the focus there. Each activation is a client text context of its own:
// the compositor's done after activate activates its controller, deactivate commits a composition
// (which the text input then drops) and deactivates and closes it.
//
// The client writes marked text as the preedit string and inserts with commit_string, each applied
// with a commit; it reads the text, caret and selection the text input last shared (surrounding
// text: UTF-8 with byte offsets, converted to UTF-16 units). As over IBus:
// - a replacement range must touch the caret (a deletion around it, delete_surrounding_text); one
//   away from it cannot be reached and the call writes nothing;
// - the text is what the text input shares around the caret, none before it shares any;
// - no rectangle, font or character index is known: firstRect answers the zero rectangle,
//   attributes none, characterIndex NSNotFound.
// A text input whose content purpose is password or PIN is a secure field: its controller is not
// activated and its text is neither stored nor read. Keys stay the application's (no keyboard
// grab), so `handle` is never called.
//
// Threads: a thread of its own reads the compositor's events; controllers are called on `main`;
// the clients' calls come from the main thread and are sent from it (libwayland's proxies lock).
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/input_method_kit/imk_server.h"

namespace tamsel::platform::input_method_kit {

struct WaylandInputMethodOptions {
  std::string display;  // empty: $WAYLAND_DISPLAY
  // Runs the controllers' calls on the program's main thread.
  std::function<void(std::function<void()>)> main;
  // The application id the clients answer (a compositor names no client to an input method).
  std::function<std::optional<std::string>()> frontmostBundleID;
};

class WaylandInputMethod final : public IMKServer {
 public:
  struct Shared;

  // Connects, finds the seat and the input-method manager and takes the seat's input method; an
  // error names what is missing (no display, no manager: not a wlroots compositor, another input
  // method holds the seat).
  static std::expected<std::unique_ptr<WaylandInputMethod>, std::string> start(WaylandInputMethodOptions options,
                                                                              std::string name,
                                                                              std::string bundleIdentifier,
                                                                              ControllerFactory factory);
  ~WaylandInputMethod() override;
  // Commits the composition where it stands and leaves the compositor.
  bool paletteWillTerminate() override;

 protected:
  std::shared_ptr<IMKTextInput> makeClient(std::int64_t field) override;

 private:
  WaylandInputMethod(std::string name, std::string bundleIdentifier, ControllerFactory factory,
                     std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace tamsel::platform::input_method_kit
