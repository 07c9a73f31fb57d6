#pragma once
// DeskDriveSession: one dictation scripted on the simulated desktop, a command at a time, for
// scripts/run and the process tests (tamsel-simdesk-drive reads the commands from its standard
// input). It opens a simulated application with one focused field (empty unless filled), presses and releases the
// dictation key through the desktop's key path (where the application's tap sees it), waits for
// conditions with time-outs that say what did not happen, and records every change of the field
// that the desktop announces, with the key presses, in a history file (field_history.h).
//
// Commands, one a line; each is answered with one line, "ok ..." or "error <command>: <why>":
//   fill TEXT                    before `open`: its field holds TEXT, the caret where a "|" in it stands
//                                (the "|" removed), else at its end: "ok"
//   open [BUNDLE-ID [NAME]]      the application, a window and its field, focused: "ok field=N pid=P"
//   own BUNDLE-ID SECONDS        instead of `open`: activates the connected application BUNDLE-ID (Tamsel,
//                                whose main window opens with its Scratchpad focused) and waits at most
//                                SECONDS until it focuses a field of its own: "ok field=N pid=P"
//   down | up                    the dictation key pressed or released: "ok swallowed=true|false"
//   hold SECONDS                 down, SECONDS on the clock, up
//   wait SECONDS CONDITION       until CONDITION holds, at most SECONDS:
//       serving SOURCE-ID          an input method serves the source (announced since the start)
//       marked                     the field shows non-empty marked text
//       committed                  the field changed since the last key-down and holds unmarked text
//       text TEXT                  the field holds exactly TEXT (the rest of the line), unmarked
//       quiet SECONDS2             the field has not changed for SECONDS2
//       log PATH TEXT              a whole line of the file PATH holds TEXT (a program's log line)
//   end                          the field's end state goes into the history: "ok", then its text
//
// Threads: commands run on the caller's thread; the desktop's notices on the session's own queue.
// One lock guards the recorded state and the history file. A key press holds it while the key runs
// the desktop's key path, so that the changes it causes are written after its line.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/dictation_key.h"
#include "platform/os/clock.h"

namespace tamsel::tools {

struct DriveError {
  std::string message;
  std::string description() const { return message; }
};

struct DeskDriveOptions {
  std::filesystem::path socket;   // the desktop's socket
  std::filesystem::path history;  // written anew, one line a change
  common::DictationKey key = common::DictationKey::rightOption;
};

class DeskDriveSession {
 public:
  // Connects as a driver, subscribes to the desktop's notices and starts the history file.
  static std::expected<std::unique_ptr<DeskDriveSession>, DriveError> start(const DeskDriveOptions& options,
                                                                            platform::Clock& clock);
  ~DeskDriveSession();

  // Runs one command line and gives its answer line (without the line feed).
  std::string run(std::string_view line);
  // True once `end` has run, answered "ok" or not; `endText()` is then the field's text, "(empty)" when
  // it is empty, and empty when `end` failed.
  bool ended() const;
  const std::string& endText() const;

 private:
  struct State;
  explicit DeskDriveSession(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::tools
