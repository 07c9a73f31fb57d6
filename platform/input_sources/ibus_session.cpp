#include "platform/input_sources/ibus_session.h"

#include <fstream>

#include "platform/base/file.h"

extern char** environ;

namespace tamsel::platform::input_sources {

namespace {

std::string value(const Environment& environment, const std::string& name) {
  auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

void add(Environment& environment, std::string_view entry) {
  const auto equals = entry.find('=');
  if (equals != std::string_view::npos) environment.emplace(entry.substr(0, equals), entry.substr(equals + 1));
}

std::string machineID() {
  for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::ifstream file(path);
    std::string id;
    if (std::getline(file, id) && !id.empty()) return id;
  }
  return {};
}

// libibus's name of the address file: "<machine id>-<host>-<display number>" ("unix" for no host).
std::optional<std::string> addressFile(const Environment& environment) {
  if (auto named = value(environment, "IBUS_ADDRESS_FILE"); !named.empty()) return named;
  std::string host = "unix", number;
  if (auto display = value(environment, "DISPLAY"); !display.empty()) {
    const auto colon = display.find(':');
    if (colon == std::string::npos) return std::nullopt;
    if (colon > 0) host = display.substr(0, colon);
    number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
  } else {
    number = value(environment, "WAYLAND_DISPLAY");
  }
  if (number.empty()) return std::nullopt;
  std::string config = value(environment, "XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') {
    const std::string home = value(environment, "HOME");
    if (home.empty()) return std::nullopt;
    config = home + "/.config";
  }
  return config + "/ibus/bus/" + machineID() + "-" + host + "-" + number;
}

}  // namespace

Environment parseEnvironmentBlock(std::string_view block) {
  Environment environment;
  for (std::size_t start = 0; start < block.size();) {
    auto end = block.find('\0', start);
    if (end == std::string_view::npos) end = block.size();
    add(environment, block.substr(start, end - start));
    start = end + 1;
  }
  return environment;
}

std::optional<std::string> ibusAddressIn(std::string_view addressFile) {
  for (std::size_t start = 0; start < addressFile.size();) {
    auto end = addressFile.find('\n', start);
    if (end == std::string_view::npos) end = addressFile.size();
    const auto line = addressFile.substr(start, end - start);
    if (line.starts_with("IBUS_ADDRESS=") && line.size() > 13) return std::string(line.substr(13));
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<Environment> environmentOf(std::int32_t pid) {
  // /proc's file tells no size: read to its end.
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!file) return std::nullopt;
  const std::string block{std::istreambuf_iterator<char>(file), {}};
  return parseEnvironmentBlock(block);
}

Environment ownEnvironment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) add(environment, *entry);
  return environment;
}

std::optional<std::string> ibusSessionOf(const Environment& environment) {
  if (auto address = value(environment, "IBUS_ADDRESS"); !address.empty()) return address;
  auto file = addressFile(environment);
  if (!file) return std::nullopt;
  if (auto text = readFileText(*file, file_limits::small)) {
    if (auto address = ibusAddressIn(*text)) return address;
  }
  return "file:" + *file;
}

}  // namespace tamsel::platform::input_sources
