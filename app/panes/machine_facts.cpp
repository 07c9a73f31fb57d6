#include "app/panes/machine_facts.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace tamsel::app::panes {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Each line of `text` in turn, without its line feed; stops when `each` answers true.
template <class Each>
void lines(std::string_view text, Each each) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (each(text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::string> fileText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A shell-quoted value of os-release: double quotes with their four escapes, single quotes as they
// stand, or a bare word.
std::string unquoted(std::string_view value) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (quote == '"' && c == '\\' && i + 1 < value.size() && std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos) {
      out += value[++i];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> osReleasePrettyName(std::string_view text) {
  std::optional<std::string> name;
  lines(text, [&](std::string_view line) {
    constexpr std::string_view key = "PRETTY_NAME=";
    if (!line.starts_with(key)) return false;
    std::string value = unquoted(trimmed(line.substr(key.size())));
    if (!value.empty()) name = std::move(value);
    return true;
  });
  return name;
}

std::optional<std::string> cpuModelName(std::string_view text) {
  std::optional<std::string> name;
  lines(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "model name") return false;
    std::string value(trimmed(line.substr(colon + 1)));
    if (!value.empty()) name = std::move(value);
    return true;
  });
  return name;
}

MachineFacts MachineFacts::read() {
  MachineFacts facts;
  auto release = fileText("/etc/os-release");
  if (!release) release = fileText("/usr/lib/os-release");
  if (release)
    if (auto name = osReleasePrettyName(*release)) facts.system = *name;
  if (struct utsname names {}; ::uname(&names) == 0) facts.kernel = names.release;
  if (auto product = fileText("/sys/class/dmi/id/product_name"); product && !trimmed(*product).empty())
    facts.product = std::string(trimmed(*product));
  if (auto cpu = fileText("/proc/cpuinfo"))
    if (auto name = cpuModelName(*cpu)) facts.cpu = *name;
  if (struct sysinfo info {}; ::sysinfo(&info) == 0)
    facts.memoryBytes = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  return facts;
}

}  // namespace tamsel::app::panes
