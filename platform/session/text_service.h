#pragma once
// A one-method text service on the session bus, the desktop's stand-in for a services-menu entry:
// the serving program owns a well-known name and answers `method(s text)` on one object; a client
// (a desktop shortcut running the program's sub-command) calls it with the selected text. Every
// call is answered with success at once, the text going to `received` on the bus thread, until the
// service refuses: then every call is answered with the refusal's error and nothing is received.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/session/session_bus.h"

namespace tamsel::platform::session {

struct TextServiceName {
  std::string busName;    // "org.tamsel.Tamsel"
  std::string path;       // "/org/tamsel/Tamsel"
  std::string interface;  // "org.tamsel.Vocabulary"
  std::string method;     // "AddToVocabulary"
};

class TextService {
 public:
  // Owns the name (refused when another connection holds it; several services of one program may
  // share the name on one connection, each on its own path) and exports the method.
  static std::expected<std::unique_ptr<TextService>, SessionError> serve(std::shared_ptr<SessionBus> bus, TextServiceName name,
                                                                         std::function<void(std::string text)> received);
  ~TextService();
  TextService(const TextService&) = delete;
  TextService& operator=(const TextService&) = delete;

  // From now on answers every call with the D-Bus error `errorName` and `message`.
  void refuse(std::string errorName, std::string message);

  // Calls the method of the service holding `name.busName`, waiting for its answer within the bus's
  // timeout; a refusal is an error with its errorName.
  static std::expected<void, SessionError> call(SessionBus& bus, const TextServiceName& name, std::string_view text);
  // Waits until no connection owns `busName` (true at once when none does), or until `bound` has
  // passed on `clock` (false).
  static bool waitForRelease(SessionBus& bus, const std::string& busName, Clock& clock, Clock::Duration bound);

  struct State;

 private:
  explicit TextService(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// `text` as one element of an object path, so that a path can name a folder or any other text: letters
// and digits stay, every other byte is "_" and its two hex digits (GLib's escape); nothing is "_".
std::string objectPathElement(std::string_view text);

}  // namespace tamsel::platform::session
