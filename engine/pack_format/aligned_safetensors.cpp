#include "engine/pack_format/aligned_safetensors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "mx/ops/creation.h"
#include "platform/base/file.h"
#include "platform/base/file_move.h"
#include "platform/base/safetensors_header.h"
#include "platform/os/json.h"
#include "platform/os/unique_fd.h"

namespace tamsel::engine::AlignedSafetensors {

static_assert(std::is_same_v<Header, nlohmann::json::object_t>, "Header is the parser's own object type");
static_assert(headerLengthLimit == platform::safetensorsHeaderLimit);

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

Failure fail(Failure::Kind kind, std::string message) { return Failure{kind, std::move(message)}; }

std::string systemError(int code) { return std::strerror(code); }

// The reader's search order; the writer uses the same table.
constexpr std::array<std::pair<const char*, mx::Dtype>, 12> tags{{
    {"BOOL", mx::bool_},
    {"U8", mx::uint8},
    {"I8", mx::int8},
    {"U16", mx::uint16},
    {"I16", mx::int16},
    {"U32", mx::uint32},
    {"I32", mx::int32},
    {"U64", mx::uint64},
    {"I64", mx::int64},
    {"F16", mx::float16},
    {"BF16", mx::bfloat16},
    {"F32", mx::float32},
}};

int64_t roundUp(int64_t value) { return (value + alignment - 1) / alignment * alignment; }

// An integer of the header as a signed 64-bit value; nothing for a value that does not fit.
std::optional<int64_t> integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return value.get<int64_t>();
}

bool integerArray(const nlohmann::json& value) {
  return value.is_array() && std::ranges::all_of(value, [](const nlohmann::json& v) { return v.is_number_integer(); });
}

// "[1, 2]": an integer array of the header as the messages print it (exact, also past 64 bits signed).
std::string listText(const nlohmann::json& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += values[i].dump();
  }
  return text + "]";
}

// The byte count of a tensor of this shape and element size, or nothing for a negative dimension, one
// that does not fit mx's 32-bit shape, or a product past 64 bits signed.
std::optional<int64_t> byteCount(const nlohmann::json& shape, int64_t elementSize, mx::Shape& dims) {
  int64_t bytes = elementSize;
  for (const auto& d : shape) {
    const auto n = integer(d);
    if (!n || *n < 0 || *n > INT32_MAX) return std::nullopt;
    dims.push_back(static_cast<int32_t>(*n));
    if (__builtin_mul_overflow(bytes, *n, &bytes)) return std::nullopt;
  }
  return bytes;
}

bool writeAll(std::ofstream& out, const void* data, size_t count) {
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
  return static_cast<bool>(out);
}

}  // namespace

std::optional<std::string> tag(mx::Dtype type) {
  for (const auto& [name, t] : tags)
    if (t == type) return name;
  return std::nullopt;
}

std::optional<mx::Dtype> dtype(std::string_view name) {
  for (const auto& [n, t] : tags)
    if (name == n) return t;
  return std::nullopt;
}

std::optional<Header> header(const std::filesystem::path& path) {
  try {
    // The map reads no page past the header: only the header's bytes are touched.
    auto file = platform::MappedFile::open(path);
    if (!file) return std::nullopt;
    auto parsed = platform::parseSafetensorsHeader(file->bytes());
    if (!parsed) return std::nullopt;
    return std::move(parsed->object.get_ref<nlohmann::json::object_t&>());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::expected<void, Failure> write(const std::unordered_map<std::string, mx::array>& arrays,
                                   const std::unordered_map<std::string, std::string>& metadata,
                                   const std::filesystem::path& path) {
  std::vector<std::pair<std::string, const mx::array*>> sorted;
  for (const auto& [name, array] : arrays) sorted.emplace_back(name, &array);
  std::ranges::sort(sorted, {}, &std::pair<std::string, const mx::array*>::first);

  nlohmann::json object = nlohmann::json::object();
  if (!metadata.empty()) object["__metadata__"] = metadata;
  std::vector<int64_t> begins;
  int64_t end = 0;
  for (const auto& [name, array] : sorted) {
    const auto t = tag(array->dtype());
    if (!t) return std::unexpected(fail(Failure::Kind::dtype, name + ": " + mx::dtype_name(array->dtype()) +
                                                                  " has no safetensors tag"));
    const int64_t begin = roundUp(end);
    end = begin + static_cast<int64_t>(array->nbytes());
    object[name] = {{"dtype", *t}, {"shape", array->shape()}, {"data_offsets", {begin, end}}};
    begins.push_back(begin);
  }
  auto text = platform::wireJSON(object);
  if (!text) return std::unexpected(fail(Failure::Kind::passedOn, text.error().description()));
  const auto padded = static_cast<size_t>(roundUp(static_cast<int64_t>(text->size()) + 8) - 8);
  text->append(padded - text->size(), ' ');

  // Written beside the file and moved over it, so that a crash leaves the old weights or the new.
  const auto temporary = platform::temporaryPathBeside(path);
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(fail(Failure::Kind::unreadable, "cannot create " + path.string()));
  const auto writeFailed = [&] {
    const int error = errno;
    out.close();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(fail(Failure::Kind::passedOn, "write " + path.string() + ": " + systemError(error)));
  };
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>((uint64_t(text->size()) >> (8 * i)) & 0xff);
  if (!writeAll(out, length, 8) || !writeAll(out, text->data(), text->size())) return writeFailed();
  int64_t at = 0;
  static const std::vector<char> zeros(alignment, '\0');
  for (size_t i = 0; i < sorted.size(); ++i) {
    const mx::array& array = *sorted[i].second;
    if (!writeAll(out, zeros.data(), static_cast<size_t>(begins[i] - at))) return writeFailed();
    if (array.flags().row_contiguous && array.data_size() == array.size()) {
      if (!writeAll(out, array.raw_data(), array.nbytes())) return writeFailed();
    } else {
      const auto bytes = mx::contiguous_bytes(array);
      if (!writeAll(out, bytes.data(), bytes.size())) return writeFailed();
    }
    at = begins[i] + static_cast<int64_t>(array.nbytes());
  }
  out.close();
  if (!out) return writeFailed();
  if (auto moved = platform::moveFileIntoPlace(temporary, path); !moved) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(fail(Failure::Kind::passedOn, moved.error().description()));
  }
  return {};
}

std::optional<Header> header(const std::vector<std::filesystem::path>& chunks) {
  try {
    // The bytes wanted so far (8, then 8 + the length) gathered from the files in order.
    std::string bytes;
    uint64_t wanted = 8;
    for (const auto& path : chunks) {
      if (bytes.size() >= wanted) break;
      Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
      if (file.fd < 0) return std::nullopt;
      struct stat st {};
      if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
      uint64_t offset = 0;
      const auto size = static_cast<uint64_t>(st.st_size);
      while (bytes.size() < wanted && offset < size) {
        const auto count = static_cast<size_t>(std::min<uint64_t>(wanted - bytes.size(), size - offset));
        const size_t at = bytes.size();
        bytes.resize(at + count);
        if (!readExactly(file.fd, bytes.data() + at, count, static_cast<off_t>(offset))) return std::nullopt;
        offset += count;
        if (wanted == 8 && bytes.size() == 8) {
          uint64_t length = 0;
          for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[i]);
          if (length >= headerLengthLimit) return std::nullopt;
          wanted = 8 + length;
        }
      }
    }
    if (bytes.size() < wanted || wanted == 8) return std::nullopt;
    auto parsed = platform::parseJSON(std::string_view(bytes).substr(8));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(parsed->get_ref<nlohmann::json::object_t&>());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

Mapping::~Mapping() { ::munmap(base_, static_cast<size_t>(reserved_)); }

std::expected<std::shared_ptr<const Mapping>, Failure> Mapping::file(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(fail(Failure::Kind::unreadable, "open " + path.string() + ": " + systemError(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size < 9)
    return std::unexpected(fail(Failure::Kind::unreadable, path.string() + ": too short"));
  void* base = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (base == MAP_FAILED)
    return std::unexpected(fail(Failure::Kind::unreadable, "mmap " + path.string() + ": " + systemError(errno)));
  return std::shared_ptr<const Mapping>(new Mapping(static_cast<std::uint8_t*>(base), st.st_size, st.st_size));
}

std::expected<std::shared_ptr<const Mapping>, Failure> Mapping::chunks(const std::vector<ChunkPiece>& pieces,
                                                                       int64_t size) {
  const auto reserveFailed = [size](const std::string& why) {
    return std::unexpected(fail(Failure::Kind::unreadable, "reserve " + std::to_string(size) + " bytes: " + why));
  };
  if (size < 9) return reserveFailed(systemError(EINVAL));
  if (size > INT64_MAX - alignment) return reserveFailed(systemError(ENOMEM));
  const int64_t reserved = roundUp(size);
  void* reservation = ::mmap(nullptr, static_cast<size_t>(reserved), PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reservation == MAP_FAILED) return reserveFailed(systemError(errno));
  // Owns the reservation from here: a failure unmaps all of it, chunks mapped so far included.
  std::shared_ptr<const Mapping> mapping(new Mapping(static_cast<std::uint8_t*>(reservation), size, reserved));
  auto* base = static_cast<std::uint8_t*>(reservation);

  int64_t running = 0;
  for (const auto& piece : pieces) {
    if (piece.offset != running || piece.offset % alignment != 0 || piece.length < 1)
      return std::unexpected(fail(Failure::Kind::misaligned, piece.url.filename().string() + ": chunk at " +
                                                                 std::to_string(piece.offset) + ", expected " +
                                                                 std::to_string(running) + " on a 16 KiB boundary"));
    // A chunk that runs past the file would be mapped over memory outside the reservation.
    if (piece.length > size - running)
      return std::unexpected(fail(Failure::Kind::unreadable, "chunks cover " + std::to_string(running) + " + " +
                                                                 std::to_string(piece.length) + " of " +
                                                                 std::to_string(size) + " bytes"));
    platform::UniqueFd fd(::open(piece.url.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
      return std::unexpected(fail(Failure::Kind::unreadable, "open " + piece.url.string() + ": " + systemError(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_size != piece.length)
      return std::unexpected(
          fail(Failure::Kind::unreadable, piece.url.string() + ": not " + std::to_string(piece.length) + " bytes"));
    void* at = ::mmap(base + piece.offset, static_cast<size_t>(piece.length), PROT_READ, MAP_FIXED | MAP_PRIVATE,
                      fd.get(), 0);
    if (at == MAP_FAILED)
      return std::unexpected(fail(Failure::Kind::unreadable, "mmap " + piece.url.string() + ": " + systemError(errno)));
    running += piece.length;
  }
  if (running != size)
    return std::unexpected(fail(Failure::Kind::unreadable, "chunks cover " + std::to_string(running) + " of " +
                                                               std::to_string(size) + " bytes"));
  return mapping;
}

std::expected<Contents, Failure> load(const std::shared_ptr<const Mapping>& mapping, const std::filesystem::path& url) {
  const std::string path = url.string();
  const int64_t size = mapping->size();
  uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = (length << 8) | mapping->base()[i];
  if (length > headerLengthLimit || static_cast<int64_t>(length) > size - 8)
    return std::unexpected(fail(Failure::Kind::header, path + ": header length " + std::to_string(length) + " of a " +
                                                           std::to_string(size) + "-byte file"));
  const auto dataStart = static_cast<int64_t>(length) + 8;
  if (dataStart % alignment != 0)
    return std::unexpected(fail(Failure::Kind::misaligned, path + ": data section at " + std::to_string(dataStart) +
                                                               ", not a multiple of 16384"));
  auto parsed =
      platform::parseJSON(std::string_view(reinterpret_cast<const char*>(mapping->base()) + 8, static_cast<size_t>(length)));
  if (!parsed) return std::unexpected(fail(Failure::Kind::passedOn, parsed.error().description()));
  if (!parsed->is_object()) return std::unexpected(fail(Failure::Kind::header, path + ": header is not a JSON object"));

  Contents contents;
  for (const auto& [key, entry] : parsed->items()) {
    if (key == "__metadata__") {
      if (entry.is_object() && std::ranges::all_of(entry, [](const nlohmann::json& v) { return v.is_string(); }))
        for (const auto& [k, v] : entry.items()) contents.metadata.emplace(k, v.get<std::string>());
      continue;
    }
    if (!entry.is_object() || !entry.contains("dtype") || !entry["dtype"].is_string() || !entry.contains("shape") ||
        !integerArray(entry["shape"]) || !entry.contains("data_offsets") || !integerArray(entry["data_offsets"]) ||
        entry["data_offsets"].size() != 2)
      return std::unexpected(fail(Failure::Kind::header, path + ": malformed entry " + key));
    const auto& tagText = entry["dtype"].get_ref<const std::string&>();
    const auto type = dtype(tagText);
    if (!type) return std::unexpected(fail(Failure::Kind::dtype, path + ": " + key + " has dtype " + tagText));
    const auto& offsets = entry["data_offsets"];
    const auto begin = integer(offsets[0]);
    const auto end = integer(offsets[1]);
    if (begin && *begin % alignment != 0)
      return std::unexpected(fail(Failure::Kind::misaligned, path + ": " + key + " at data offset " + std::to_string(*begin)));
    mx::Shape shape;
    const auto bytes = byteCount(entry["shape"], static_cast<int64_t>(type->size()), shape);
    // Every term is checked before it is used: the range must lie inside the view, in order, and hold
    // exactly the shape's bytes.
    const bool fits = begin && end && bytes && *begin >= 0 && *begin <= *end && *end - *begin == *bytes &&
                      *end <= size - dataStart;
    if (!fits)
      return std::unexpected(fail(Failure::Kind::header, path + ": " + key + " spans " + listText(offsets) + ", shape " +
                                                             listText(entry["shape"]) + " " + tagText));
    if (*bytes == 0) {
      contents.arrays.insert_or_assign(key, mx::zeros(shape, *type));
      continue;
    }
    auto* data = const_cast<std::uint8_t*>(mapping->base()) + dataStart + *begin;
    contents.arrays.insert_or_assign(key, mx::array(data, shape, *type, [mapping](void*) {}));
  }
  return contents;
}

std::expected<Contents, Failure> load(const std::filesystem::path& url) {
  auto mapping = Mapping::file(url);
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  return load(*mapping, url);
}

}  // namespace tamsel::engine::AlignedSafetensors
