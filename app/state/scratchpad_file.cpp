#include "app/state/scratchpad_file.h"

#include <cstdint>
#include <system_error>
#include <utility>

#include <unicode/utf8.h>

#include "common/tamsel_identity.h"
#include "platform/base/file.h"

namespace tamsel::app {
namespace {

bool isUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::expected<std::filesystem::path, platform::FolderError> ScratchpadFile::url() {
  auto data = platform::userDataFolder();
  if (!data) return std::unexpected(data.error());
  return *data / common::TamselIdentity::supportFolderName() / fileName;
}

ScratchpadFile::ScratchpadFile(std::filesystem::path path, std::function<void(std::string_view)> textLog)
    : path_(std::move(path)), textLog_(std::move(textLog)) {}

std::string ScratchpadFile::read() const {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path_, error);
  if (status.type() == std::filesystem::file_type::not_found) return {};
  if (!std::filesystem::is_regular_file(status)) {
    setAside(error ? error.message() : "not a plain file");
    return {};
  }
  if (const auto size = std::filesystem::file_size(path_, error); !error && size > maxBytes) {
    setAside("larger than " + std::to_string(maxBytes) + " bytes");
    return {};
  }
  auto text = platform::readFileText(path_);
  if (!text) {
    setAside(text.error().description());
    return {};
  }
  if (text->size() > maxBytes) {
    setAside("larger than " + std::to_string(maxBytes) + " bytes");
    return {};
  }
  if (!isUTF8(*text)) {
    setAside("not UTF-8 text");
    return {};
  }
  return std::move(*text);
}

bool ScratchpadFile::save(std::string_view text) const {
  std::error_code error;
  std::filesystem::create_directories(path_.parent_path(), error);
  if (auto written = platform::writeFileAtomically(path_, text, 0600); !written) {
    if (textLog_) textLog_("SCRATCHPAD: could not save " + std::string(fileName) + ": " + written.error().description());
    return false;
  }
  return true;
}

void ScratchpadFile::setAside(const std::string& why) const {
  const auto aside = path_.string() + ".bad";
  std::error_code error;
  std::filesystem::rename(path_, aside, error);
  if (textLog_) {
    textLog_("SCRATCHPAD: " + path_.string() + ": " + why + (error ? "; could not set it aside: " + error.message()
                                                                    : "; set aside as " + aside));
  }
}

}  // namespace tamsel::app
