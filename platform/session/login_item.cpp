#include "platform/session/login_item.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/base/file.h"

namespace tamsel::platform::session {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view quotedReserved = "\"`$\\";
// Characters that the Desktop Entry rules allow in an Exec argument only inside double quotes.
constexpr std::string_view needsQuotes = " \t\n\"'\\><~|&;$*?#()`";

// The string-level escapes of a value: \s \n \t \r \\; none for a backslash before anything else.
std::optional<std::string> unescapedValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// The Exec rules: arguments split on spaces, double-quoted ones with \" \` \$ \\ escapes, and "%%"
// for a literal percent sign.
std::optional<std::vector<std::string>> execArguments(std::string_view exec) {
  std::vector<std::string> arguments;
  size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (exec[i] == '"') {
      for (++i;; ++i) {
        if (i == exec.size()) return std::nullopt;
        if (exec[i] == '"') break;
        if (exec[i] == '\\') {
          if (i + 1 == exec.size() || quotedReserved.find(exec[i + 1]) == std::string_view::npos) return std::nullopt;
          ++i;
        }
        argument += exec[i];
      }
      ++i;
      if (i < exec.size() && exec[i] != ' ') return std::nullopt;
    } else {
      for (; i < exec.size() && exec[i] != ' '; ++i) {
        if (needsQuotes.find(exec[i]) != std::string_view::npos) return std::nullopt;
        argument += exec[i];
      }
    }
    std::string literal;
    for (size_t k = 0; k < argument.size(); ++k) {
      literal += argument[k];
      if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%') ++k;
    }
    arguments.push_back(std::move(literal));
  }
  return arguments;
}

// `program` as one quoted Exec argument, escaped for the value's string level as well.
std::string quotedExecArgument(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (quotedReserved.find(c) != std::string_view::npos) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return escaped;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::optional<AutostartEntry> parseAutostartEntry(std::string_view text) {
  AutostartEntry entry;
  bool inGroup = false, sawGroup = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      sawGroup = sawGroup || inGroup;
      continue;
    }
    const auto equals = line.find('=');
    if (!inGroup || equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    if (key == "Hidden") {
      entry.hidden = value == "true";
    } else if (key == "Exec") {
      auto unescaped = unescapedValue(value);
      if (!unescaped) return std::nullopt;
      auto arguments = execArguments(*unescaped);
      if (!arguments) return std::nullopt;
      entry.exec = std::move(*arguments);
    }
  }
  if (!sawGroup) return std::nullopt;
  return entry;
}

std::optional<std::string> autostartEntryText(std::string_view name, const fs::path& program) {
  const std::string path = program.string();
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=" + quotedExecArgument(path) +
         " --autostart\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

XdgLoginItem::XdgLoginItem(fs::path autostart, std::string applicationID, fs::path program)
    : entry_(autostart / (applicationID + ".desktop")), applicationID_(std::move(applicationID)), program_(std::move(program)) {}

std::optional<fs::path> XdgLoginItem::autostartFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') return fs::path(config) / "autostart";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return fs::path(home) / ".config" / "autostart";
  return std::nullopt;
}

bool XdgLoginItem::ours() const {
  const auto text = readFileText(entry_, file_limits::document);
  if (!text) return false;
  const auto entry = parseAutostartEntry(*text);
  return entry && !entry->exec.empty() && fs::path(entry->exec.front()) == program_ && !entry->hidden;
}

LoginItem::Status XdgLoginItem::status() const { return ours() ? Status::enabled : Status::notRegistered; }

std::expected<void, std::string> XdgLoginItem::registerItem() {
  const auto text = autostartEntryText("Tamsel", program_);
  if (!text) return std::unexpected(program_.string() + ": the program's path cannot be written in an autostart entry");
  std::error_code error;
  fs::create_directories(entry_.parent_path(), error);
  if (error) return std::unexpected(entry_.parent_path().string() + ": " + error.message());
  fs::path partial = entry_;
  partial += ".partial-" + std::to_string(::getpid());
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    if (!out) {
      fs::remove(partial, error);
      return std::unexpected(partial.string() + ": cannot be written");
    }
  }
  fs::rename(partial, entry_, error);
  if (error) {
    const std::string why = entry_.string() + ": " + error.message();
    fs::remove(partial, error);
    return std::unexpected(why);
  }
  return {};
}

std::expected<void, std::string> XdgLoginItem::unregisterItem() {
  std::error_code error;
  if (!fs::exists(entry_, error)) return {};
  // A hidden entry of ours goes too; a foreign one of the same name stays.
  const auto text = readFileText(entry_, file_limits::document);
  const auto entry = parseAutostartEntry(text.value_or(std::string()));
  if (!entry || entry->exec.empty() || fs::path(entry->exec.front()) != program_) return {};
  fs::remove(entry_, error);
  if (error) return std::unexpected(entry_.string() + ": " + error.message());
  return {};
}

}  // namespace tamsel::platform::session
