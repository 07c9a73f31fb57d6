#include "app/bridge/kept_text_file.h"

#include <cstdint>
#include <optional>
#include <system_error>

#include <unicode/utf8.h>

#include "platform/base/file.h"
#include "platform/base/file_move.h"

namespace tamsel::app::bridge {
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

std::expected<std::optional<std::string>, std::string> readKeptText(const std::filesystem::path& path, std::size_t maxBytes) {
  const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (!std::filesystem::is_regular_file(status)) return std::unexpected(error ? error.message() : "not a plain file");
  if (const auto size = std::filesystem::file_size(path, error); !error && size > maxBytes) return std::unexpected(tooLarge);
  auto text = platform::readFileText(path, platform::file_limits::document);
  if (!text) return std::unexpected(text.error().description());
  // It may have grown since its size was read.
  if (text->size() > maxBytes) return std::unexpected(tooLarge);
  if (!isUTF8(*text)) return std::unexpected("not UTF-8 text");
  return std::move(*text);
}

std::string setKeptFileAside(const std::filesystem::path& path) {
  auto aside = platform::setAsideNumbered(path);
  return aside ? "set aside as " + aside->string() : "could not set it aside: " + aside.error().words();
}

}  // namespace tamsel::app::bridge
