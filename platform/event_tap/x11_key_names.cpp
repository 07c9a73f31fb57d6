#include "platform/event_tap/x11_key_names.h"

#include <langinfo.h>

#include <cstring>
#include <string_view>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "platform/base/utf8.h"
#include "platform/event_tap/x11_connection_end.h"
#include "platform/event_tap/x11_keys.h"

namespace tamsel::platform::event_tap {

namespace {

Display* asDisplay(void* display) { return static_cast<Display*>(display); }

std::string utf8(char32_t c) {
  std::string out;
  platform::appendUTF8(out, c);
  return out;
}

bool printable(char32_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && c <= 0x10FFFF; }

// The text of a keysym: Latin-1 keysyms are their code points, Unicode keysyms carry theirs; the
// legacy ones (Cyrillic, Greek…) go through XKB's translation in a UTF-8 locale.
std::optional<std::string> keysymText(Display* display, KeySym sym) {
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return utf8(static_cast<char32_t>(sym));
  if ((sym & 0xFF000000) == 0x01000000) {
    const auto c = static_cast<char32_t>(sym & 0x00FFFFFF);
    return printable(c) ? std::optional(utf8(c)) : std::nullopt;
  }
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) return std::nullopt;
  char buffer[16];
  int extra = 0;
  const int length = XkbTranslateKeySym(display, &sym, 0, buffer, sizeof buffer, &extra);
  if (length <= 0) return std::nullopt;
  const std::string text(buffer, static_cast<std::size_t>(length));
  if (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7F) return std::nullopt;
  return text;
}

}  // namespace

std::expected<std::unique_ptr<X11KeyNames>, std::string> X11KeyNames::connect(const std::string& display) {
  Display* opened = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (opened == nullptr) return std::unexpected("key names: cannot open the display " + display);
  x11::watchConnectionEnd(opened);
  return std::unique_ptr<X11KeyNames>(new X11KeyNames(opened));
}

X11KeyNames::~X11KeyNames() { x11::closeConnection(asDisplay(display_)); }

std::optional<std::string> X11KeyNames::text(std::uint16_t keyCode) const {
  const auto syms = x11::keySymsOfKeyCode(keyCode);
  if (!syms) return std::nullopt;
  std::lock_guard guard(lock_);
  Display* display = asDisplay(display_);
  KeyCode code = XKeysymToKeycode(display, syms->first);
  if (code == 0 && syms->second != 0) code = XKeysymToKeycode(display, syms->second);
  if (code == 0) return std::nullopt;
  XkbStateRec state;
  const int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  KeySym sym = XkbKeycodeToKeysym(display, code, group, 0);
  if (sym == NoSymbol) sym = XkbKeycodeToKeysym(display, code, 0, 0);
  if (sym == NoSymbol) return std::nullopt;
  return keysymText(display, sym);
}

}  // namespace tamsel::platform::event_tap
