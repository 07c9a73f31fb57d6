#pragma once
// The end of an X server (the user's X session ending) as an event of the program, never a crash.
// Left to itself Xlib calls exit() from whichever thread meets the broken connection first, which
// runs the static destructors while the other threads still use them. Here the first broken
// connection of the process hands its display's name to the program's handler once, and the thread
// that met it goes on with a dead display: every caller of XPending/XNextEvent checks `ended` and
// stops reading.
#include <functional>
#include <string>

struct _XDisplay;

namespace tamsel::platform::event_tap::x11 {

// Sets the process's handler (once, before the first connection opens); it runs on the thread that
// met the end, so it should only queue the program's leave.
void setConnectionEndHandler(std::function<void(const std::string& display)> onEnd);
// Each opener calls it on the connection it opened, so that its end comes here instead of exit().
// Connections of other libraries (Qt's) keep the handler that was set before.
void watchConnectionEnd(_XDisplay* display);
// Whether the connection has broken; a broken one answers nothing and must not be read again.
bool connectionEnded(_XDisplay* display);
// XCloseDisplay for a live connection; a broken one is left as it is (its close would wait for
// ever on the display's lock).
void closeConnection(_XDisplay* display);

}  // namespace tamsel::platform::event_tap::x11
