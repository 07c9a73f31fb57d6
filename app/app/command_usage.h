#pragma once
// The program's usage, as Linux programs give it: "Tamsel --help" (or -h) and each command's
// "--help" print the usage on `out` and answer status 0; an option the application does not know
// gets one line on `err` and status 2, before anything starts. Every other command line gets none:
// the modes read it ("logs" answers its own --help).
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace tamsel::app {

std::optional<int> answerUsage(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

// One command's usage ("usage: Tamsel NAME ARGUMENTS" and what it does), for a command that
// finds its arguments wrong.
void printCommandUsage(std::ostream& out, std::string_view command);

}  // namespace tamsel::app
