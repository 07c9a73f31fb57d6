// tamsel-simdesk-drive: scripts one dictation on the simulated desktop and checks the field's
// recorded history.
//
//   tamsel-simdesk-drive session --history FILE [--socket PATH] [--key NAME]
//       reads commands from standard input (desk_drive_session.h), answers each with one line;
//       at `end` or the end of the input it prints the field's text ("(empty)" when empty).
//       The key is the configured dictation key ("hotkey.dictationKey") unless --key names one.
//   tamsel-simdesk-drive check --history FILE --expect TEXT
//       prints "ok" and exits 0 when the history passes, else each failure and exits 1.
#include <iostream>
#include <string>
#include <vector>

#include "common/dictation_key.h"
#include "platform/sim/sim_desk_paths.h"
#include "tools/simdesk_drive/desk_drive_session.h"
#include "tools/simdesk_drive/field_history.h"

namespace {

constexpr const char* usage =
    "usage: tamsel-simdesk-drive session --history FILE [--socket PATH] [--key NAME]\n"
    "       tamsel-simdesk-drive check --history FILE --expect TEXT\n";

int usageError(const std::string& why) {
  std::cerr << "tamsel-simdesk-drive: " << why << "\n" << usage;
  return 2;
}

int session(const std::string& history, std::string socket, const std::string& keyName) {
  using namespace tamsel;
  tools::DeskDriveOptions options;
  options.history = history;
  if (socket.empty()) {
    auto path = platform::sim::simDeskSocketPath();
    if (!path) return usageError(path.error().description());
    socket = path->string();
  }
  options.socket = socket;
  if (!keyName.empty()) {
    auto key = common::parseDictationKey(keyName);
    if (!key) return usageError("--key: no dictation key named \"" + keyName + "\"");
    options.key = *key;
  } else {
    options.key = common::DictationKeys::chosen()[0];
  }
  auto started = tools::DeskDriveSession::start(options, platform::Clock::monotonic());
  if (!started) {
    std::cout << "error start: " << started.error().description() << std::endl;
    return 1;
  }
  auto& drive = **started;
  for (std::string line; !drive.ended() && std::getline(std::cin, line);) std::cout << drive.run(line) << std::endl;
  if (!drive.ended()) {
    auto answer = drive.run("end");
    if (!answer.starts_with("ok")) std::cout << answer << std::endl;
  }
  if (drive.endText().empty()) return 1;  // `end` could not read the field
  std::cout << drive.endText() << std::endl;
  return 0;
}

int check(const std::string& path, const std::string& expected) {
  auto history = tamsel::tools::readFieldHistory(path);
  if (!history) {
    std::cout << history.error().description() << "\n";
    return 1;
  }
  auto verdict = tamsel::tools::checkFieldHistory(*history, expected);
  if (verdict.passed()) {
    std::cout << "ok\n";
    return 0;
  }
  for (const auto& failure : verdict.failures) std::cout << failure << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usageError("no command");
  std::string history, socket, key, expected;
  bool haveExpected = false;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return usageError(args[i] + " needs a value");
    const auto& value = args[i + 1];
    if (args[i] == "--history") history = value;
    else if (args[i] == "--socket") socket = value;
    else if (args[i] == "--key") key = value;
    else if (args[i] == "--expect") expected = value, haveExpected = true;
    else return usageError("unknown option " + args[i]);
  }
  if (history.empty()) return usageError("--history FILE is needed");
  if (args[0] == "session") return session(history, socket, key);
  if (args[0] == "check") {
    if (!haveExpected) return usageError("--expect TEXT is needed");
    return check(history, expected);
  }
  return usageError("unknown command " + args[0]);
}
