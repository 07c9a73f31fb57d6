#include "app/settings/views/pages/diagnostics_export.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <ctime>
#include <fstream>
#include <variant>
#include <sstream>
#include <system_error>

#include "app/settings/views/pages/zip_folder.h"
#include "app/state/app_state.h"
#include "platform/base/file.h"
#include "platform/base/private_files.h"
#include "platform/base/xml_text.h"
#include "platform/os/base64.h"
#include "platform/os/user_folders.h"

namespace tamsel::app::settings_pages {
namespace {

namespace fs = std::filesystem;

// `when` in UTC, formatted by strftime's `format`.
std::string utc(platform::Date when, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

std::string yesNo(bool value) { return value ? "true" : "false"; }

std::string modelStatusText(const ModelStatus& status) {
  using Kind = ModelStatus::Kind;
  const auto progress = [&status](std::string name) {
    return name + "(downloadedBytes: " + std::to_string(status.downloadedBytes) + ", totalBytes: " +
           std::to_string(status.totalBytes) + ", model: \"" + status.model + "\")";
  };
  switch (status.kind) {
    case Kind::notLoaded: return "notLoaded";
    case Kind::loading: return "loading";
    case Kind::warmingUp: return "warmingUp";
    case Kind::loaded: return "loaded";
    case Kind::error: return "error(\"" + status.message + "\")";
    case Kind::downloading: return progress("downloading");
    case Kind::waitingForNetwork: return progress("waitingForNetwork");
  }
  return "?";
}

std::optional<std::string> fileText(const fs::path& path) {
  auto text = platform::readFileText(path, platform::file_limits::table);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The last `keep` non-empty lines of `text` that `wanted` accepts, joined with line feeds.
template <class Wanted>
std::string lastLines(std::string_view text, size_t keep, Wanted wanted) {
  std::deque<std::string_view> kept;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty() && wanted(line)) {
      kept.push_back(line);
      if (kept.size() > keep) kept.pop_front();
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::string joined;
  for (const auto& line : kept) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

// Whether a dpkg log line names `package` as one of its words ("tamsel" or "tamsel:amd64").
bool namesPackage(std::string_view line, std::string_view package) {
  while (!line.empty()) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    line.remove_prefix(start);
    const std::string_view word = line.substr(0, line.find(' '));
    if (word == package || (word.starts_with(package) && word.size() > package.size() && word[package.size()] == ':'))
      return true;
    line.remove_prefix(word.size());
  }
  return false;
}

std::expected<void, std::string> writeAtomically(const fs::path& path, std::string_view text) {
  fs::path partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return std::unexpected(path.string() + ": cannot be written");
  }
  std::error_code error;
  fs::rename(partial, path, error);
  if (error) return std::unexpected(path.string() + ": " + error.message());
  return {};
}

// XML 1.0 cannot carry most control characters; they are written as a replacement mark.
std::string xmlEscaped(std::string_view text) { return platform::xmlEscaped(text, {.replaceControls = true}); }

void plistValue(const platform::DefaultsValue& value, std::string& out, const std::string& indent) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out += indent + (v ? "<true/>\n" : "<false/>\n");
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += indent + "<integer>" + std::to_string(v) + "</integer>\n";
        } else if constexpr (std::is_same_v<T, double>) {
          char text[32];
          std::snprintf(text, sizeof text, "%.17g", v);
          out += indent + "<real>" + text + "</real>\n";
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += indent + "<string>" + xmlEscaped(v) + "</string>\n";
        } else if constexpr (std::is_same_v<T, platform::Date>) {
          out += indent + "<date>" + utc(v, "%Y-%m-%dT%H:%M:%SZ") + "</date>\n";
        } else if constexpr (std::is_same_v<T, platform::DefaultsData>) {
          out += indent + "<data>" + platform::base64Encode(v) + "</data>\n";
        } else if constexpr (std::is_same_v<T, platform::DefaultsArray>) {
          out += indent + "<array>\n";
          for (const auto& item : v) plistValue(item, out, indent + "\t");
          out += indent + "</array>\n";
        } else {
          out += indent + "<dict>\n";
          for (const auto& [key, item] : v) {
            out += indent + "\t<key>" + xmlEscaped(key) + "</key>\n";
            plistValue(item, out, indent + "\t");
          }
          out += indent + "</dict>\n";
        }
      },
      value.storage);
}

}  // namespace

std::string DiagnosticsExport::stamp(platform::Date when) {
  return utc(when, "%Y-%m-%d");
}

std::optional<fs::path> DiagnosticsExport::privateStagingRoot() {
  auto runtime = platform::userRuntimeFolder();
  if (!runtime) return std::nullopt;
  auto root = platform::ensurePrivateFolder(*runtime / "diagnostics");
  if (!root) return std::nullopt;
  return *root;
}

std::string DiagnosticsExport::propertyList(const platform::DefaultsDictionary& values) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  plistValue(platform::DefaultsValue(values), out, "");
  return out + "</plist>\n";
}

std::string DiagnosticsExport::summary(const AppState& state, const Sources& sources) {
  const MachineFacts machine = sources.machine ? sources.machine() : MachineFacts{};
  const std::string dot = " \u00B7 ";
  const auto& readiness = state.serviceReadiness();
  std::string languages;
  for (const std::string& language : state.selectedLanguages()) languages += (languages.empty() ? "" : ", ") + language;
  const auto setup = sources.lastSetupResult ? sources.lastSetupResult() : std::nullopt;
  const std::vector<std::string> lines = {
      "Tamsel " + sources.version.value_or("?") + " (" + sources.build.value_or("?") + ")",
      machine.system + dot + machine.kernel,
      machine.product + dot + machine.cpu + dot +
          (machine.memoryBytes ? std::to_string(*machine.memoryBytes >> 30) : std::string("?")) + " GB",
      "Speech model: " + modelStatusText(state.modelStatus()),
      "Microphone allowed: " + yesNo(readiness.microphoneAuthorization == MicrophoneAuthorization::authorized),
      "Accessibility allowed: " + yesNo(readiness.accessibilityTrust == AccessibilityTrust::trusted),
      "Input method installed: " + yesNo(readiness.imeInstalled) + dot + "enabled: " + yesNo(state.inputMethodEnabled()) +
          dot + "connected: " + yesNo(state.imeReady()),
      "Input method setup: " + setup.value_or("none this run"),
      "Languages: " + languages,
  };
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

std::string DiagnosticsExport::setupReport(const AppState& state, const Sources& sources) {
  std::string installer = "(" + sources.installerLog.filename().string() + " unreadable)";
  if (auto text = fileText(sources.installerLog))
    installer = lastLines(*text, 8, [&](std::string_view line) { return namesPackage(line, sources.package); });
  std::string log = "(tamsel.log unreadable)";
  if (auto text = sources.log ? fileText(*sources.log) : std::nullopt)
    log = lastLines(*text, 60, [](std::string_view line) {
      return line.find("IME") != std::string_view::npos || line.find("ONBOARDING") != std::string_view::npos;
    });
  return summary(state, sources) + "\n\n" + (sources.inputMethodReport ? sources.inputMethodReport() : std::string()) +
         "\n\nInstaller:\n" + installer + "\n\nLog:\n" + log;
}

void DiagnosticsExport::run(const AppState& state, const Export& environment) {
  const std::string day = stamp(environment.now ? environment.now() : std::chrono::system_clock::now());
  const std::string name = std::string(folderPrefix) + day;
  const auto destination = environment.choose(name + ".zip");
  if (!destination || destination->empty()) return;
  const auto failed = [&environment](const std::string& why) { environment.log("DIAGNOSTICS: export failed: " + why); };

  const auto root = environment.stagingRoot ? environment.stagingRoot() : std::nullopt;
  if (!root) return failed("no private folder to stage the archive in");
  const fs::path staging = *root / name;
  std::error_code error;
  fs::remove_all(staging, error);
  if (auto made = platform::makePrivateFolder(staging); !made) return failed(made.error().description());
  if (const auto& log = environment.sources.log) {
    fs::path rotated = *log;
    rotated += ".1";
    for (const fs::path& file : {*log, rotated}) {
      if (!fs::exists(file, error)) continue;
      fs::copy_file(file, staging / file.filename(), fs::copy_options::overwrite_existing, error);
      if (error) return failed(file.string() + ": " + error.message());
    }
  }
  if (auto written = writeAtomically(staging / "summary.txt", summary(state, environment.sources)); !written)
    return failed(written.error());
  if (auto written = writeAtomically(staging / "audio-devices.txt", environment.audioDevices ? environment.audioDevices() : "");
      !written)
    return failed(written.error());
  (void)writeAtomically(staging / "settings.plist", propertyList(environment.settings ? environment.settings() : platform::DefaultsDictionary{}));

  // The archive replaces an earlier one by its rename, so a failed write leaves that one whole.
  const auto zipped = zipFolder(staging, *destination);
  fs::remove_all(staging, error);
  if (!zipped) {
    environment.log("DIAGNOSTICS: archive failed: " + zipped.error());
    return;
  }
  environment.log("DIAGNOSTICS: exported " + destination->string());
  if (environment.reveal) environment.reveal(*destination);
}

}  // namespace tamsel::app::settings_pages
