#include "app/app/command_usage.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "app/bridge/installation/input_method_control.h"
#include "app/snapshots/l10n_capture.h"

namespace tamsel::app {

namespace {

struct Command {
  std::string_view name;
  std::string_view arguments;  // after the command's name in its usage line
  std::string_view does;
};

// "logs" prints its own, longer usage for its --help.
constexpr std::array commands{
    Command{"logs", "[--since 10m|2h|HH:MM] [--grep REGEX] [--tail N] [--follow] [--path]", "print the log"},
    Command{"add-to-vocabulary", "[WORD...]",
            "add the words (or standard input) to the running Tamsel's vocabulary"},
    Command{"dictation-key", "press|release|toggle",
            "press, release or toggle the dictation key (for a compositor's key binding)"},
    Command{"open", "URL", "open a settings link in the running Tamsel (or start Tamsel with it)"},
    Command{"player", "[--server URL]", "open the media player's window"},
    Command{"model", "fetch [NAME] | use DIR | list | remove NAME [--with-pack]",
            "fetch the speech model from the model hub (Qwen/Qwen3-ASR-0.6B unless NAME says otherwise; "
            "Qwen/Qwen3-ForcedAligner-0.6B is the forced aligner of file transcriptions), use a model or aligner folder, "
            "list the models in the model cache and the packs made of them, or remove a model and its packs "
            "(the pack Tamsel dictates with only with --with-pack)"},
    Command{bridge::installation::InputMethodControl::selectCommand, "", "select Tamsel's input method (Tamsel runs it itself)"},
};

bool asksHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

std::string programName(std::span<const std::string> arguments) {
  const std::string name = arguments.empty() ? "" : std::filesystem::path(arguments[0]).filename().string();
  return name.empty() ? "Tamsel" : name;
}

void commandUsage(std::ostream& out, const std::string& program, const Command& command) {
  out << "usage: " << program << " " << command.name << (command.arguments.empty() ? "" : " ") << command.arguments
      << "\n  " << command.does << "\n";
}

void programUsage(std::ostream& out, const std::string& program) {
  out << "usage: " << program << " [--autostart] [SETTINGS-LINK]\n"
      << "       " << program << " COMMAND [ARGUMENTS]\n"
      << "Tamsel stays in the tray and types what you say into the focused field while you hold the\n"
      << "dictation key. Started without a command, it runs; when Tamsel already runs in this session, it\n"
      << "brings up the running one's window instead and ends. A settings link (the scheme Tamsel\n"
      << "registers, host \"settings\") opens that settings page.\n"
      << "\n"
      << "options:\n"
      << "  --autostart  started by the session's autostart entry\n"
      << "  --version    print the build, its desktop backends, the desktop it would run on and the\n"
      << "               engine's kernel path, and exit\n"
      << "  -h, --help   print this usage and exit\n"
      << "\n"
      << "commands:\n";
  for (const Command& command : commands) {
    const std::string line = std::string(command.name) + (command.arguments.empty() ? "" : " ") +
                             std::string(command.arguments);
    out << "  " << line << "\n      " << command.does << "\n";
  }
  out << "Each command's --help prints its own usage.\n";
}

}  // namespace

void printCommandUsage(std::ostream& out, std::string_view name) {
  const auto command = std::ranges::find(commands, name, &Command::name);
  if (command != commands.end()) commandUsage(out, "Tamsel", *command);
}

std::optional<int> answerUsage(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  if (arguments.size() < 2) return std::nullopt;
  const std::string program = programName(arguments);
  if (asksHelp(arguments[1])) {
    programUsage(out, program);
    out.flush();
    return 0;
  }
  const auto command = std::ranges::find(commands, std::string_view(arguments[1]), &Command::name);
  if (command != commands.end()) {
    if (command->name == "logs") return std::nullopt;
    if (std::ranges::none_of(arguments.subspan(2), asksHelp)) return std::nullopt;
    commandUsage(out, program, *command);
    out.flush();
    return 0;
  }
  // The application's own command line: its options, and settings links (any other word is ignored,
  // as a link the program does not open).
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!argument.starts_with('-')) continue;
    if (argument == "--autostart") continue;
    if (argument == snapshots::L10nCapture::argument) {
      ++i;  // its folder
      continue;
    }
    err << program << ": unknown option " << argument << " (" << program << " --help lists them)\n";
    err.flush();
    return 2;
  }
  return std::nullopt;
}

}  // namespace tamsel::app
