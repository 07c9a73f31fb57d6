#include "platform/input_sources/ibus_session.h"

#include <algorithm>
#include <fstream>

#include "platform/base/file.h"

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

// libibus's names of the address file: $IBUS_ADDRESS_FILE, else "<machine id>-<host>-<display>" in
// "<config>/ibus/bus" for $WAYLAND_DISPLAY ("unix" its host) and for $DISPLAY ("unix" for no host,
// the display's number without its screen). Both displays are tried, as libibus versions differ in
// which they take first.
std::vector<std::string> addressFiles(const Environment& environment) {
  if (auto named = value(environment, "IBUS_ADDRESS_FILE"); !named.empty()) return {named};
  std::string config = value(environment, "XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') {
    const std::string home = value(environment, "HOME");
    if (home.empty()) return {};
    config = home + "/.config";
  }
  const std::string folder = config + "/ibus/bus/" + machineID() + "-";
  std::vector<std::string> files;
  if (auto wayland = value(environment, "WAYLAND_DISPLAY"); !wayland.empty()) files.push_back(folder + "unix-" + wayland);
  if (auto display = value(environment, "DISPLAY"); !display.empty()) {
    const auto colon = display.find(':');
    if (colon != std::string::npos) {
      std::string number = display.substr(colon + 1);
      number = number.substr(0, number.find('.'));
      if (!number.empty()) files.push_back(folder + (colon > 0 ? display.substr(0, colon) : "unix") + "-" + number);
    }
  }
  return files;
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

std::vector<std::string> ibusAddressesOf(const Environment& environment) {
  if (auto address = value(environment, "IBUS_ADDRESS"); !address.empty()) return {address};
  std::vector<std::string> addresses;
  for (const auto& file : addressFiles(environment)) {
    auto text = readFileText(file, file_limits::small);
    auto address = text ? ibusAddressIn(*text) : std::nullopt;
    if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) addresses.push_back(*address);
  }
  return addresses;
}

bool reachesIBusAt(const Environment& environment, std::string_view address) {
  const auto addresses = ibusAddressesOf(environment);
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

}  // namespace tamsel::platform::input_sources
