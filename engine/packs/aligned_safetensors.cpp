#include "engine/packs/aligned_safetensors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/json.h"

namespace tamsel::engine::AlignedSafetensors {

static_assert(std::is_same_v<Header, nlohmann::json::object_t>, "Header is the parser's own object type");

namespace {

// Closes the descriptor on every path.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads exactly `count` bytes at `offset`; false on an error or an early end of file.
bool readExactly(int fd, char* into, size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t n = ::pread(fd, into, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

std::optional<Header> header(const std::filesystem::path& path) {
  try {
    // Non-blocking so that a FIFO or device in place of the file cannot stall the open.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<uint64_t>(st.st_size);

    unsigned char prefix[8];
    if (size < sizeof prefix || !readExactly(file.fd, reinterpret_cast<char*>(prefix), sizeof prefix, 0))
      return std::nullopt;
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | prefix[i];
    // The file's size bounds the read before anything is allocated.
    if (length >= headerLengthLimit || length > size - sizeof prefix) return std::nullopt;

    std::string text(length, '\0');
    if (!readExactly(file.fd, text.data(), text.size(), sizeof prefix)) return std::nullopt;
    auto parsed = platform::parseJSON(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(parsed->get_ref<nlohmann::json::object_t&>());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace tamsel::engine::AlignedSafetensors
