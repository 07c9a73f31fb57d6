#include "platform/input_sources/ibus_session.h"

#include <fstream>
#include <sstream>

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

std::optional<Environment> environmentOf(std::int32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream bytes;
  bytes << file.rdbuf();
  Environment environment;
  const std::string all = bytes.str();
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    add(environment, std::string_view(all).substr(start, end - start));
    start = end + 1;
  }
  return environment;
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
  std::ifstream in(*file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("IBUS_ADDRESS=") && line.size() > 13) return line.substr(13);
  }
  return "file:" + *file;
}

}  // namespace tamsel::platform::input_sources
