#include "engine/pack_format/mod_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/safetensors_header.h"
#include "platform/os/unique_fd.h"

namespace tamsel::engine {

namespace {

// Appends up to `count` bytes to `bytes` (fewer only at the end of the file). The buffer grows with
// what arrives, so a header length that the file does not back costs no more memory than the file holds.
std::expected<void, platform::FileError> readUpTo(int fd, const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                                                  std::size_t count) {
  constexpr std::size_t block = std::size_t{1} << 20;
  const std::size_t end = bytes.size() + count;
  while (bytes.size() < end) {
    const std::size_t done = bytes.size();
    bytes.resize(done + std::min(block, end - done));
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    const int error = errno;
    bytes.resize(done + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && error == EINTR) continue;
    if (n < 0) return std::unexpected(platform::FileError{"read", path, std::error_code(error, std::generic_category())});
    if (n == 0) break;
  }
  return {};
}

}  // namespace

std::string description(const ModBaseReadError& error) {
  return std::visit([](const auto& e) { return std::string(e.description()); }, error);
}

std::string_view name(ModBase::Source source) {
  switch (source) {
    case ModBase::Source::declared: return "declared";
    case ModBase::Source::registry: return "registry";
    case ModBase::Source::assumedVesk: return "assumedVesk";
  }
  return "assumedVesk";
}

ModBase ModBase::make(std::string pack, std::optional<std::string> weightsSHA256, Source source) {
  if (weightsSHA256)
    for (char& c : *weightsSHA256)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ModBase{std::move(pack), std::move(weightsSHA256), source};
}

// The build's setting (TAMSEL_VESK_WEIGHTS_SHA256), checked by CMake to be 64 lowercase hex digits.
const std::string_view ModBase::veskWeightsSHA256 = TAMSEL_VESK_WEIGHTS_SHA256;

ModBase ModBase::vesk() { return make(std::string(veskPack), std::string(veskWeightsSHA256), Source::assumedVesk); }

bool ModBase::isSHA256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string ModBase::description() const {
  std::string text = pack;
  if (weightsSHA256) text += "@" + weightsSHA256->substr(0, 12);
  return text + " (" + std::string(name(source)) + ")";
}

std::expected<std::map<std::string, std::string>, ModBaseReadError> ModBase::safetensorsMetadata(
    const std::filesystem::path& file) {
  const platform::UniqueFd open(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (open.get() < 0) return std::unexpected(platform::FileError{"read", file, std::error_code(errno, std::generic_category())});
  struct stat info{};
  if (::fstat(open.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(platform::FileError{"read", file, std::error_code(EINVAL, std::generic_category()), "not a regular file; refused"});
  std::vector<std::uint8_t> bytes;
  if (auto read = readUpTo(open.get(), file, bytes, 8); !read) return std::unexpected(read.error());
  const auto notHeader = [&] { return std::unexpected(ModBaseError::malformed(file.string() + ": not a safetensors header")); };
  if (bytes.size() < 8) return std::unexpected(ModBaseError::malformed(file.string() + ": shorter than a safetensors header"));
  // Refused before anything more is read; the parser checks the same bound and the length read.
  const std::uint64_t length = platform::safetensorsHeaderLength(std::span(bytes).first<8>());
  if (length == 0 || length >= headerLengthLimit) return notHeader();
  if (auto read = readUpTo(open.get(), file, bytes, static_cast<std::size_t>(length)); !read)
    return std::unexpected(read.error());
  auto header = platform::parseSafetensorsHeader(bytes, headerLengthLimit);
  if (!header) {
    using Kind = platform::SafetensorsHeaderError::Kind;
    if (header.error().kind == Kind::notJSON) return std::unexpected(platform::JSONReadError{header.error().detail});
    return notHeader();
  }
  std::map<std::string, std::string> metadata;
  const nlohmann::json& object = header->object;
  auto found = object.find("__metadata__");
  if (found == object.end() || !found->is_object()) return metadata;
  for (auto entry = found->begin(); entry != found->end(); ++entry) {
    if (!entry->is_string()) return std::map<std::string, std::string>{};
    metadata.emplace(entry.key(), entry->get<std::string>());
  }
  return metadata;
}

std::expected<ModBase, ModBaseReadError> ModBase::of(const std::filesystem::path& adapter) {
  std::filesystem::path file = adapter;
  std::error_code ignored;
  if (std::filesystem::is_directory(adapter, ignored)) {
    file = adapter / "adapter.safetensors";
    if (!std::filesystem::exists(file, ignored)) return vesk();
  }
  auto metadata = safetensorsMetadata(file);
  if (!metadata) return std::unexpected(metadata.error());
  const auto pack = metadata->find(std::string(packKey));
  const auto digest = metadata->find(std::string(weightsKey));
  const bool hasPack = pack != metadata->end(), hasDigest = digest != metadata->end();
  if (!hasPack && !hasDigest) return vesk();
  if (hasPack && hasDigest) {
    if (!isSHA256(digest->second))
      return std::unexpected(ModBaseError::malformed(file.string() + ": " + std::string(weightsKey) + " " + digest->second +
                                                     " is not a SHA-256"));
    return make(pack->second, digest->second, Source::declared);
  }
  return std::unexpected(ModBaseError::malformed(file.string() + ": declares one of " + std::string(packKey) + " / " +
                                                 std::string(weightsKey) + " without the other"));
}

ModBase ModBase::of(const std::optional<std::string>& registryBase, const std::optional<std::string>& weightsSHA256,
                    const std::set<std::string, std::less<>>& packIDs) {
  if (!registryBase) return vesk();
  if (!weightsSHA256) return packIDs.contains(*registryBase) ? make(*registryBase, std::nullopt, Source::registry) : vesk();
  return make(*registryBase, isSHA256(*weightsSHA256) ? weightsSHA256 : std::nullopt, Source::registry);
}

}  // namespace tamsel::engine
