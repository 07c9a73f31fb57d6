#include "app/state/scratchpad_file.h"

#include <system_error>
#include <utility>

#include "app/bridge/kept_text_file.h"
#include "common/tamsel_identity.h"
#include "platform/base/file.h"
#include "platform/base/private_files.h"

namespace tamsel::app {

std::expected<std::filesystem::path, platform::FolderError> ScratchpadFile::url() {
  auto data = platform::userDataFolder();
  if (!data) return std::unexpected(data.error());
  return *data / common::TamselIdentity::supportFolderName() / fileName;
}

ScratchpadFile::ScratchpadFile(std::filesystem::path path, std::function<void(std::string_view)> textLog)
    : path_(std::move(path)), textLog_(std::move(textLog)) {}

std::string ScratchpadFile::read() const {
  auto text = bridge::readKeptText(path_, maxBytes);
  if (!text) {
    setAside(text.error());
    return {};
  }
  return std::move(text->value_or(std::string()));
}

bool ScratchpadFile::save(std::string_view text) const {
  (void)platform::makePrivateFolder(path_.parent_path());
  if (auto written = platform::writeFileAtomically(path_, text, 0600); !written) {
    if (textLog_) textLog_("SCRATCHPAD: could not save " + std::string(fileName) + ": " + written.error().description());
    return false;
  }
  return true;
}

void ScratchpadFile::setAside(const std::string& why) const {
  const std::string outcome = bridge::setKeptFileAside(path_);
  if (textLog_) textLog_("SCRATCHPAD: " + path_.string() + ": " + why + "; " + outcome);
}

}  // namespace tamsel::app
