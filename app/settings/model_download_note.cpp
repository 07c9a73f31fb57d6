#include "app/settings/model_download_note.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/base/private_files.h"
#include "platform/os/json.h"
#include "platform/os/process_start.h"
#include "platform/os/user_folders.h"

namespace tamsel::app {

namespace {

constexpr std::array<std::pair<ModelDownloadNote::Phase, std::string_view>, 3> phaseNames{{
    {ModelDownloadNote::Phase::downloading, "downloading"},
    {ModelDownloadNote::Phase::waitingForNetwork, "waitingForNetwork"},
    {ModelDownloadNote::Phase::preparing, "preparing"},
}};
constexpr std::size_t repoLimit = 200;
constexpr const char* fileName = "model-download.json";

}  // namespace

std::optional<ModelDownloadNote> ModelDownloadNote::of(const ModelDownloads& downloads) {
  using Kind = ModelDownloads::State::Kind;
  for (const auto& offer : ModelDownloads::offers()) {
    const auto state = downloads.state(offer.repo);
    std::optional<Phase> phase;
    if (state.kind == Kind::downloading) phase = Phase::downloading;
    if (state.kind == Kind::waitingForNetwork) phase = Phase::waitingForNetwork;
    if (state.kind == Kind::preparing) phase = Phase::preparing;
    if (!phase) continue;
    static const pid_t self = ::getpid();
    static const std::uint64_t started = platform::processStart(self).value_or(0);
    // Making the pack comes after the last byte.
    const double fraction = *phase == Phase::preparing ? 1.0 : std::clamp(state.fraction, 0.0, 1.0);
    return ModelDownloadNote{.repo = offer.repo, .fraction = fraction, .phase = *phase, .pid = self, .start = started};
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> ModelDownloadNote::defaultPath() {
  if (auto runtime = platform::userRuntimeFolder()) return *runtime / fileName;
  auto state = platform::userStateFolder();
  if (!state) return std::unexpected(state.error().description());
  return *state / fileName;
}

std::string ModelDownloadNote::text() const {
  std::string_view phaseName;
  for (const auto& [value, name] : phaseNames)
    if (value == phase) phaseName = name;
  const nlohmann::json value{{"repo", repo}, {"fraction", fraction}, {"phase", phaseName}, {"pid", pid}, {"start", start}};
  // Every field is finite and the repository an offer's name: the writer cannot fail.
  return platform::plainJSON(value).value_or("{}");
}

std::expected<ModelDownloadNote, std::string> ModelDownloadNote::parse(std::string_view text) {
  auto parsed = platform::parseJSON(text);
  if (!parsed) return std::unexpected("not JSON (" + parsed.error().message + ")");
  const nlohmann::json& value = *parsed;
  if (!value.is_object()) return std::unexpected(std::string("not an object"));
  if (value.size() != 5) return std::unexpected("has " + std::to_string(value.size()) + " fields, not 5");
  const auto field = [&](const char* name) -> const nlohmann::json* {
    auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
  };
  ModelDownloadNote note;
  const auto* repo = field("repo");
  if (!repo || !repo->is_string() || repo->get_ref<const std::string&>().empty() ||
      repo->get_ref<const std::string&>().size() > repoLimit)
    return std::unexpected(std::string("no model name (repo)"));
  note.repo = repo->get<std::string>();
  const auto* fraction = field("fraction");
  if (!fraction || !fraction->is_number()) return std::unexpected(std::string("no fraction"));
  note.fraction = fraction->get<double>();
  if (!std::isfinite(note.fraction) || note.fraction < 0 || note.fraction > 1)
    return std::unexpected(std::string("a fraction outside 0…1"));
  const auto* phase = field("phase");
  if (!phase || !phase->is_string()) return std::unexpected(std::string("no phase"));
  bool known = false;
  for (const auto& [kind, name] : phaseNames)
    if (phase->get_ref<const std::string&>() == name) note.phase = kind, known = true;
  if (!known) return std::unexpected(std::string("an unknown phase"));
  const auto* pid = field("pid");
  if (!pid || !pid->is_number_integer() || pid->get<std::int64_t>() <= 0 ||
      pid->get<std::int64_t>() > std::numeric_limits<pid_t>::max())
    return std::unexpected(std::string("no process id (pid)"));
  note.pid = pid->get<std::int64_t>();
  const auto* start = field("start");
  if (!start || !start->is_number_unsigned()) return std::unexpected(std::string("no process start"));
  note.start = start->get<std::uint64_t>();
  return note;
}

bool ModelDownloadNote::writerRuns() const { return platform::processRuns(static_cast<pid_t>(pid), start); }

std::expected<void, std::string> writeModelDownloadNote(const std::filesystem::path& path,
                                                        const std::optional<ModelDownloadNote>& note) {
  if (!note) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) return std::unexpected("remove " + path.string() + ": " + error.message());
    return {};
  }
  auto written = platform::writePrivateFile(path, note->text());
  if (!written) return std::unexpected(written.error().description());
  return {};
}

std::expected<std::optional<ModelDownloadNote>, std::string> readModelDownloadNote(const std::filesystem::path& path) {
  auto text = platform::readPrivateFileText(path, ModelDownloadNote::sizeLimit);
  if (!text) {
    if (text.error().code == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(text.error().description());
  }
  auto note = ModelDownloadNote::parse(*text);
  if (!note) return std::unexpected(path.string() + " is no model download note: " + note.error());
  return std::optional(std::move(*note));
}

void publishModelDownloads(ModelDownloads& downloads, std::filesystem::path path, std::function<void(const std::string&)> log) {
  auto written = std::make_shared<std::optional<ModelDownloadNote>>(ModelDownloadNote::of(downloads));
  const auto write = [path, log](const std::optional<ModelDownloadNote>& note) {
    if (auto done = writeModelDownloadNote(path, note); !done) log("MODEL: the download note was not written: " + done.error());
  };
  if (*written) {
    write(*written);
  } else if (auto left = readModelDownloadNote(path); !left || (*left && !(*left)->writerRuns())) {
    write(std::nullopt);  // its download ended with its writer, or it is no note
  }
  downloads.changes().observe([&downloads, written, write](ModelDownloads::Field field) {
    if (field != ModelDownloads::Field::offers) return;
    auto now = ModelDownloadNote::of(downloads);
    if (now == *written) return;
    *written = now;
    write(now);
  });
}

}  // namespace tamsel::app
