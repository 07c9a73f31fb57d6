#include "app/settings/machine_translation.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/os/installation_layout.h"
#include "platform/base/file.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view statusSuffix = ".status.json";
// The folder of the settings library's own resources inside each share folder.
constexpr std::string_view settingsResources = "TamselSettings";

// Adds the keys a status file lists for `language`; a file that does not decode as a status
// (no integer "version", no object "machine", a list that is not of strings) adds nothing.
void addKeys(const fs::path& file, std::string_view language, std::string_view base, std::set<std::string>& keys) {
  const auto text = platform::readFileText(file, platform::file_limits::document);
  if (!text) return;
  const auto status = nlohmann::json::parse(*text, nullptr, false);
  if (!status.is_object() || !status.contains("version") || !status["version"].is_number_integer()) return;
  if (!status.contains("machine") || !status["machine"].is_object()) return;
  std::vector<std::string> found;
  for (const auto& [code, list] : status["machine"].items()) {
    if (!list.is_array() || !std::ranges::all_of(list, [](const auto& k) { return k.is_string(); })) return;
    if (code == language || (!base.empty() && code == base))
      for (const auto& k : list) found.push_back(k.get<std::string>());
  }
  keys.insert(found.begin(), found.end());
}

// Percent-encodes everything but the unreserved characters, so that no "&", "=" or "+" of the
// texts is taken for a separator by the mail program.
std::string queryEncoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::set<std::string> MachineTranslation::machineKeys(std::string_view language, const std::vector<fs::path>& bundles) {
  std::set<std::string> keys;
  const auto cut = language.find_first_of("-_");
  const std::string_view base = cut == std::string_view::npos ? std::string_view() : language.substr(0, cut);
  for (const fs::path& bundle : bundles) {
    std::error_code error;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(bundle, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      // Plain files only: a folder or a pipe of that name would fail or block the read.
      std::error_code kind;
      if (name.size() > statusSuffix.size() && name.ends_with(statusSuffix) && it->is_regular_file(kind))
        files.push_back(it->path());
    }
    std::ranges::sort(files);
    for (const fs::path& file : files) addKeys(file, language, base, keys);
  }
  return keys;
}

void MachineTranslation::addBundle(const fs::path& folder) {
  if (std::ranges::find(setup_.bundles, folder) == setup_.bundles.end()) setup_.bundles.push_back(folder);
}

std::string MachineTranslation::messageLanguage(const std::function<const char*(const char*)>& environment) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = environment(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view locale(value);
    locale = locale.substr(0, locale.find(':'));
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") continue;
    std::string identifier(locale);
    std::ranges::replace(identifier, '_', '-');
    return identifier;
  }
  return "en";
}

MachineTranslation MachineTranslation::forProgram() {
  Setup setup;
  const auto folders = platform::shareFolders();
  setup.bundles = folders;
  for (const fs::path& folder : folders) setup.bundles.push_back(folder / settingsResources);
  setup.currentLanguage = messageLanguage([](const char* name) { return std::getenv(name); });
  setup.bundle = &common::BundleInfo::main();
  setup.reportAddress = TAMSEL_SUPPORT_ADDRESS;
  return MachineTranslation(std::move(setup));
}

std::string MachineTranslation::reportURL(std::string_view app, const std::optional<std::string>& key,
                                          const std::optional<std::string>& translation,
                                          const std::optional<std::string>& english) const {
  auto info = [&](std::string_view name) {
    return (setup_.bundle ? setup_.bundle->value(name) : std::nullopt).value_or("?");
  };
  std::string body = "Language: " + setup_.currentLanguage + "\n";
  body += "App: " + std::string(app) + " " + info("CFBundleShortVersionString") + " (" + info("CFBundleVersion") + ")\n";
  if (key) body += "Key: " + *key + "\n";
  if (translation) body += "Translation: " + *translation + "\n";
  if (english) body += "English: " + *english + "\n";
  body += "\nWhat is wrong, and what it should say:\n";
  const std::string subject = "Translation problem (" + setup_.currentLanguage + ", " + std::string(app) + ")";
  return "mailto:" + setup_.reportAddress + "?subject=" + queryEncoded(subject) + "&body=" + queryEncoded(body);
}

}  // namespace tamsel::app
