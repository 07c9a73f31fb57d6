#include "app/bridge/delivery_journal.h"

#include <system_error>
#include <utility>

#include "app/bridge/kept_text_file.h"
#include "common/tamsel_identity.h"
#include "platform/base/file.h"
#include "platform/base/private_files.h"

namespace tamsel::app::bridge {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view suffix = ".txt";

}  // namespace

std::expected<fs::path, platform::FolderError> DeliveryJournal::url() {
  auto data = platform::userDataFolder();
  if (!data) return std::unexpected(data.error());
  return *data / common::TamselIdentity::supportFolderName() / folderName;
}

DeliveryJournal::DeliveryJournal(fs::path folder, std::function<void(std::string_view)> textLog)
    : folder_(std::move(folder)), textLog_(std::move(textLog)) {}

fs::path DeliveryJournal::fileOf(const platform::Uuid& dictation) const {
  return folder_ / (dictation.uuidString() + std::string(suffix));
}

bool DeliveryJournal::write(const platform::Uuid& dictation, std::string_view app, std::string_view text) const {
  // The name is one line: the text starts after the first line feed (anything else in the name reads
  // back as it was written).
  std::string contents;
  contents.reserve(app.size() + 1 + text.size());
  for (const char c : app) contents += c == '\n' ? ' ' : c;
  contents += '\n';
  contents += text;
  (void)platform::makePrivateFolder(folder_);
  if (contents.size() > maxBytes) {
    if (textLog_) textLog_("JOURNAL: could not keep a text of " + std::to_string(text.size()) + " bytes: larger than the limit");
    return false;
  }
  if (auto written = platform::writeFileAtomically(fileOf(dictation), contents, 0600); !written) {
    if (textLog_) textLog_("JOURNAL: could not keep the text awaiting delivery: " + written.error().description());
    return false;
  }
  return true;
}

void DeliveryJournal::remove(const platform::Uuid& dictation) const {
  // Not fsynced: no kill of this program undoes an unlink, and the call sits on the commit's path.
  std::error_code error;
  fs::remove(fileOf(dictation), error);
}

std::vector<DeliveryJournal::Entry> DeliveryJournal::read() const {
  std::vector<Entry> entries;
  std::error_code error;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder_, error)) files.push_back(entry.path());
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    if (name.ends_with(".bad")) continue;
    if (name.starts_with(".") && name.ends_with(".tmp")) {
      // A write cut short: the entry it was replacing, if any, stands beside it.
      fs::remove(path, error);
      continue;
    }
    const auto setAside = [&](const std::string& why) {
      const std::string outcome = setKeptFileAside(path);
      if (textLog_) textLog_("JOURNAL: " + path.string() + ": " + why + "; " + outcome);
    };
    std::optional<platform::Uuid> dictation;
    if (name.ends_with(suffix)) dictation = platform::Uuid::parse(std::string_view(name).substr(0, name.size() - suffix.size()));
    if (!dictation || name != fileOf(*dictation).filename().string()) {
      setAside("not an entry of this journal");
      continue;
    }
    auto text = readKeptText(path, maxBytes);
    if (!text) {
      setAside(text.error());
      continue;
    }
    if (!*text) continue;  // removed meanwhile
    const auto line = (*text)->find('\n');
    if (line == std::string::npos) {
      setAside("no application line");
      continue;
    }
    entries.push_back({*dictation, (*text)->substr(0, line), (*text)->substr(line + 1)});
  }
  return entries;
}

}  // namespace tamsel::app::bridge
