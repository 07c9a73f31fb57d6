#include "engine/packs/mod_base.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamsel::engine {

namespace {

// Reads up to `count` bytes (fewer only at the end of the file). The buffer grows with what arrives,
// so a header length that the file does not back costs no more memory than the file holds.
std::expected<std::vector<std::uint8_t>, platform::FileError> readUpTo(int fd, const std::filesystem::path& path,
                                                                 std::size_t count) {
  constexpr std::size_t block = std::size_t{1} << 20;
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < count) {
    const std::size_t done = bytes.size();
    bytes.resize(done + std::min(block, count - done));
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    const int error = errno;
    bytes.resize(done + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && error == EINTR) continue;
    if (n < 0) return std::unexpected(platform::FileError{"read", path, std::error_code(error, std::generic_category())});
    if (n == 0) break;
  }
  return bytes;
}

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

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
  const OpenFile open(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (open.fd() < 0) return std::unexpected(platform::FileError{"read", file, std::error_code(errno, std::generic_category())});
  auto prefix = readUpTo(open.fd(), file, 8);
  if (!prefix) return std::unexpected(prefix.error());
  if (prefix->size() < 8) return std::unexpected(ModBaseError::malformed(file.string() + ": shorter than a safetensors header"));
  unsigned long long length = 0;
  for (int i = 7; i >= 0; --i) length = (length << 8) | (*prefix)[static_cast<std::size_t>(i)];
  const auto notHeader = [&] { return std::unexpected(ModBaseError::malformed(file.string() + ": not a safetensors header")); };
  if (length == 0 || length >= headerLengthLimit) return notHeader();
  auto bytes = readUpTo(open.fd(), file, static_cast<std::size_t>(length));
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != length) return notHeader();
  auto json = platform::parseJSON(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!json) return std::unexpected(json.error());
  if (!json->is_object()) return notHeader();
  std::map<std::string, std::string> metadata;
  auto found = json->find("__metadata__");
  if (found == json->end() || !found->is_object()) return metadata;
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

}  // namespace tamsel::engine
