#include "platform/accessibility/desktop_entry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/accessibility/plain_text.h"
#include "platform/base/file.h"

namespace tamsel::platform::accessibility {
namespace {

namespace fs = std::filesystem;
constexpr std::uintmax_t largestEntry = 64 * 1024;

std::string lower(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// Exec's first word, its quotes dropped, then the part after its last "/".
std::string programOf(std::string_view exec) {
  exec = trimmed(exec);
  std::string word;
  if (!exec.empty() && exec.front() == '"') {
    const auto end = exec.find('"', 1);
    word = std::string(exec.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  } else {
    word = std::string(exec.substr(0, exec.find_first_of(" \t")));
  }
  const auto slash = word.rfind('/');
  return slash == std::string::npos ? word : word.substr(slash + 1);
}

std::optional<std::string> readSmallFile(const fs::path& path) {
  auto text = readFileText(path, largestEntry);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

DesktopEntryKeys parseDesktopEntry(std::string_view text) {
  DesktopEntryKeys keys;
  bool inGroup = false;
  while (!text.empty()) {
    const std::string_view line = trimmed(takeUntil(text, '\n'));
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals)), value = trimmed(line.substr(equals + 1));
    if (key == "Icon") keys.icon = value;
    else if (key == "Exec") keys.execProgram = programOf(value);
    else if (key == "StartupWMClass") keys.wmClass = value;
  }
  return keys;
}

std::vector<fs::path> xdgDataFolders() {
  std::vector<fs::path> folders;
  const char* home = std::getenv("XDG_DATA_HOME");
  const char* user = std::getenv("HOME");
  if (home && *home == '/') folders.emplace_back(home);
  else if (user && *user == '/') folders.push_back(fs::path(user) / ".local" / "share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const std::string_view folder = takeUntil(list, ':');
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
  }
  return folders;
}

std::optional<std::string> desktopEntryIcon(std::string_view program, const std::vector<fs::path>& dataFolders) {
  if (program.empty()) return std::nullopt;
  const std::string wanted = lower(program);
  auto answer = [](const DesktopEntryKeys& keys) -> std::optional<std::string> {
    if (keys.icon.empty()) return std::nullopt;
    return keys.icon;
  };
  for (const auto& folder : dataFolders) {
    const fs::path applications = folder / "applications";
    if (auto named = readSmallFile(applications / (std::string(program) + ".desktop"))) return answer(parseDesktopEntry(*named));
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(applications, error), end; !error && it != end; it.increment(error)) {
      if (it->path().extension() == ".desktop") entries.push_back(it->path());
    }
    std::ranges::sort(entries);  // the same choice on every run
    for (const auto& entry : entries) {
      auto text = readSmallFile(entry);
      if (!text) continue;
      const DesktopEntryKeys keys = parseDesktopEntry(*text);
      if (lower(keys.execProgram) == wanted || lower(keys.wmClass) == wanted) return answer(keys);
    }
  }
  return std::nullopt;
}

}  // namespace tamsel::platform::accessibility
