#pragma once
// InputMethodKit over IBus: the program registers its own component and engine on the IBus daemon's
// bus and serves every input context the daemon hands the engine. An input context's object path is
// the controller's identity (and its client's field id): focus in activates its controller once the
// daemon has answered a call made after it (what the daemon sends with a focus, the content purpose
// among it, has then been read), focus out commits a composition and deactivates it; a key press is `handle` (false passes it on); a key
// release always passes.
//
// The client (one per input context) writes marked text as an underlined preedit, inserts by
// committing text, and reads the text, caret and selection the client last shared (IBus counts in
// code points; all of it is converted to UTF-16 units). Where IBus cannot do what is asked, the
// client answers as a text system that has no such information:
// - a replacement range must touch the caret (it becomes a deletion around the caret); a range away
//   from it cannot be reached: the call writes nothing;
// - the text and its length are the text the client shares around the caret (a GTK entry shares all
//   of it, a text view its paragraph), not the whole document; none is known before it is shared;
// - the caret rectangle the client reports is the only rectangle: every character range answers
//   it (the zero rectangle before one is reported); no line rectangle or font is known, so
//   `attributes` answers none; `characterIndex` answers NSNotFound;
// - once an input context loses the focus, the daemon keeps its composition as text (the preedit
//   is sent in commit mode) and nothing more can be written there.
// A context whose content purpose is PASSWORD or PIN, or whose field the accessible focus reports as
// a password field (`watchAccessibleFocus`), is a secure field: its controller is not active, its
// keys pass unseen, its text is neither stored nor read, and a composition shown there is taken away.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/input_method_kit/imk_server.h"
#include "platform/os/clock.h"
#include "platform/session/session_bus.h"

namespace tamsel::platform::input_method_kit {

struct IBusInputMethodOptions {
  std::string address;     // the IBus daemon's bus (ibusAddress())
  std::string engineName;  // the engine's name: the input source's id
  std::string longName;    // the engine's name in the desktop's menus
  std::string executable;  // the program the daemon starts for the engine
  // Runs the controllers' calls on the program's main thread.
  std::function<void(std::function<void()>)> main;
  // The application id of the frontmost window's owner (the client's bundle identifier).
  std::function<std::optional<std::string>()> frontmostBundleID;
  // The primary screen's height, to turn the client's top-left rectangles into bottom-left ones.
  std::function<double()> primaryScreenHeight;
  // Whether a client, by its input context's name ("gnome-shell", "gtk-im:gedit", "QIBusInputContext";
  // empty when unknown), reports its caret in screen coordinates; none: every client does (X11).
  // Another client's caret is never kept (a Wayland client knows only its window's own coordinates):
  // its rectangles answer as before any report.
  std::function<bool(const std::string& client)> screenCoordinatesFrom;
  // Starts following the accessible focus (none: it is not followed). The function given is called,
  // from any thread, with true whenever the newly focused object is a password field and false for
  // any other; what the call returns keeps the watch running. A toolkit that tells IBus no content
  // purpose (Qt 6.4) is known secure so.
  std::function<std::shared_ptr<void>(std::function<void(bool secure)>)> watchAccessibleFocus;
  // Told, from the bus thread, each time the engine learns that the focused field is secure, in
  // plain words for the program's log (none: not told).
  std::function<void(const std::string& line)> note;
  // How long a key waits for its controller's answer before it is passed on unanswered.
  std::chrono::milliseconds keyAnswerBound{800};
};

class IBusInputMethod final : public IMKServer {
 public:
  struct Shared;

  // Connects to the daemon, serves the engine and registers the component that names it. `clock`
  // bounds the connection as SessionBus::connect does.
  static std::expected<std::unique_ptr<IBusInputMethod>, session::SessionError> start(
      IBusInputMethodOptions options, std::string name, std::string bundleIdentifier, ControllerFactory factory,
      Clock& clock);
  ~IBusInputMethod() override;
  // Commits the composition of the focused context where it stands and leaves the bus (the daemon
  // forgets the component with the connection).
  bool paletteWillTerminate() override;

 protected:
  std::shared_ptr<IMKTextInput> makeClient(std::int64_t field) override;

 private:
  IBusInputMethod(std::string name, std::string bundleIdentifier, ControllerFactory factory, std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<void> focusWatch_;  // ended first: its reports go to shared_
};

// The IBus daemon's address: $IBUS_ADDRESS, else the address file the daemon of this display wrote;
// none when there is neither.
std::optional<std::string> ibusAddress();

}  // namespace tamsel::platform::input_method_kit
