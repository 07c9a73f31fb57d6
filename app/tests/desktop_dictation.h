#pragma once
// The main job's dictation on the real-desktop lane, shared by its runs against the build tree, a
// staged installation and the installed package: an espeak-ng sentence through the file-backed
// capture device, the dictation key held with XTest, the text read back from the GTK 3 entry itself
// (marked text while the key is held, the sentence committed once at the caret after the release),
// then Tamsel's orderly end on SIGTERM.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/desktop/desktop_session.h"

namespace tamsel::app::desktop_dictation {

// The build's keys beside the program `tamsel` (its tamsel-info.json).
struct BuildKeys {
  std::string appGroup;
  std::string inputMethodBundleID;
  std::string idPrefix;  // the standard settings suite's name
};
BuildKeys buildKeysOf(const std::filesystem::path& tamsel);

// The variables ("NAME=value") of a session environment file in systemd's environment.d form, as the
// installation adds one.
std::vector<std::string> sessionEnvironment(const std::filesystem::path& file);

// Enables the input method in the session's daemon, as its user choosing the engine would.
void enableInputMethod(const std::string& bundleID);

// Setup's "Turn on Tamsel Input" pressed as a user does (through AT-SPI), against the session's real
// daemon with nothing registered before: setup says "On" once IBus's global engine is Tamsel's, and
// one TamselInput serves this session. With `anotherLogin`, a second login of the same user (its own
// session bus and IBus daemon) already runs its own TamselInput, which is left to it.
void turnOnThroughSetup(platform::testing::desktop::DesktopSession& session, const std::filesystem::path& tamsel,
                        bool anotherLogin);

// Setup's key step on the X11 desktop, Tamsel Input on: the dictation key held until setup picked it,
// then released; what the hold dictated stays setup's (no text undelivered, no notice over setup).
void pickTheKeyInSetup(platform::testing::desktop::DesktopSession& session, const std::filesystem::path& tamsel);

// The IBus daemon restarted under a running Tamsel: `Tamsel input-method-select` selects the engine
// again (the daemon's own TamselInput serving it), exit status 0.
void selectAfterADaemonRestart(platform::testing::desktop::DesktopSession& session, const std::filesystem::path& tamsel);

// As a package would, the engine of the program `tamsel` (its TamselInput beside it) is installed
// where the daemon reads it, the daemon restarted to read it, and the engine enabled.
void installEngine(platform::testing::desktop::DesktopSession& session, const std::filesystem::path& tamsel);

// Dictates once with the program `tamsel` (the input method's engine known to the daemon and
// enabled); fails the calling test on the first step that goes wrong.
void dictateOnce(platform::testing::desktop::DesktopSession& session, const std::filesystem::path& tamsel);

// The same dictation into Tamsel's own main window: its Scratchpad focused through AT-SPI, the marked
// text through Qt's IBus input context (drawn while the key is held, as a screenshot shows), the
// committed text read back through AT-SPI with Qt's accessibility on.
// A dictation into the GTK entry whose engine dies while the key is held: the dictation is parked,
// and the card shows its transcript (read off a screenshot by tesseract).
void dictateParked(platform::testing::desktop::DesktopSession& session, const std::filesystem::path& tamsel);

void dictateIntoScratchpad(platform::testing::desktop::DesktopSession& session, const std::filesystem::path& tamsel);

// Where the Wayland lane's dictation key comes from: `Tamsel dictation-key` as a compositor binding
// runs it, or the GlobalShortcuts portal (the real xdg-desktop-portal with a test backend whose
// Activated and Deactivated signals the test sends).
enum class KeySource { trigger, portal };

struct TriggerDictation {
  // The text through the IBus engine (its source enabled before) in place of input-method-v2
  // (TamselInput started beside Tamsel); always so on weston, where ibus-wayland is the seat's input method.
  bool throughIBus = false;
  platform::testing::desktop::Toolkit toolkit = platform::testing::desktop::Toolkit::gtk;  // the field's
  std::vector<std::string> windowEnvironment{};  // the test window's own: QT_IM_MODULE=ibus
  KeySource key = KeySource::trigger;
  // TamselInput killed while the marked text shows, then brought back: on sway the one started
  // beside Tamsel, started again; on weston the IBus daemon's engine, selected again.
  bool killInputMethod = false;
};

// The dictation on the Wayland lane (a session with .wayland or .weston): the key pressed twice,
// then released; the sentence shows in the test window's plain entry as its preedit, then is
// committed once, and a second press starts nothing. Then, with the GTK window and the trigger, a
// whole dictation in the password entry writes nothing there. On sway, grim's shots show the indicator on
// the compositor's overlay layer at its no-caret place while the key is held, and gone after.
void dictateThroughTrigger(platform::testing::desktop::DesktopSession& session, const std::filesystem::path& tamsel,
                           const TriggerDictation& options);

// Dictations on the X11 desktop into the test window's secure entries (Qt's password line edit;
// GTK's hidden entry and its entry of the PIN purpose), with the focus there from the start and
// moved there while the key is held: no character of them reaches such an entry, as the window
// itself reports its text and preedit. `windowAfterTamsel`: the window opens once Tamsel runs, which
// switched the desktop's accessibility on (checked on the bus, and off again after its quit), and
// the refusal at the key's press shows Tamsel's notice.
void dictateIntoSecureFields(platform::testing::desktop::DesktopSession& session, const std::filesystem::path& tamsel,
                             platform::testing::desktop::Toolkit toolkit,
                             const std::vector<std::string>& windowEnvironment, bool windowAfterTamsel = false);

// Tamsel killed in the middle of a dictation and started again while the GTK entry keeps the focus:
// the input method reconnects and tells the new Tamsel its client (attach) after the welcome.
// The focus leaves the entry right after the press, before any word replaced the input method's
// placeholder: no entry keeps it as text.
void leaveBeforeTheFirstWords(platform::testing::desktop::DesktopSession& session, const std::filesystem::path& tamsel,
                              platform::testing::desktop::Toolkit toolkit, const std::vector<std::string>& windowEnvironment);
void dictateAcrossARestart(platform::testing::desktop::DesktopSession& session, const std::filesystem::path& tamsel);

// The engine killed (SIGKILL) while the marked text shows, the key held a moment more: the entry
// keeps only the marked text the desk committed, the sentence goes to the Scratchpad (read through
// AT-SPI) with the notice, and once the input method is selected again the next dictation is typed.
void dictateWithTheEngineKilled(platform::testing::desktop::DesktopSession& session, const std::filesystem::path& tamsel);

// The engine killed (SIGKILL) as the key is released, and the key pressed again at once: the first
// dictation's hand-off ends as soon as Tamsel hears the engine has gone (its sentence in the
// Scratchpad, with the notice), and the second press dictates; its sentence is kept in the
// Scratchpad or, once the input method is back, typed. Nothing is logged committed.
void dictateAfterTheEngineKilledAtARelease(platform::testing::desktop::DesktopSession& session,
                                           const std::filesystem::path& tamsel);

// A dictation typed, then the IBus daemon restarted: Tamsel registers and selects its engine on the
// new daemon by itself, one Tamsel Input serves it, and the next dictation is typed into the entry.
// No dictation is logged committed that the entry did not get.
void dictateAcrossAnIBusRestart(platform::testing::desktop::DesktopSession& session, const std::filesystem::path& tamsel);

}  // namespace tamsel::app::desktop_dictation
