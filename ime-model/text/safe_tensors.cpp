#include "ime-model/text/safe_tensors.h"

#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/json.h"

namespace tamsel::ime_model {

// The file's bytes, memory-mapped read-only.
struct SafeTensors::Mapping {
  const std::uint8_t* bytes = nullptr;
  std::uint64_t size = 0;
  Mapping(const std::uint8_t* bytes, std::uint64_t size) : bytes(bytes), size(size) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (bytes) munmap(const_cast<std::uint8_t*>(bytes), size);
  }
};

float halfToFloat(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  std::uint32_t mantissa = half & 0x3FFu;
  std::uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;  // signed zero
  } else {
    // Subnormal: shift the mantissa up until its leading one becomes the implicit bit.
    std::uint32_t shifted = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --shifted;
    }
    bits = sign | (shifted << 23) | ((mantissa & 0x3FFu) << 13);
  }
  return std::bit_cast<float>(bits);
}

SafeTensors::SafeTensors(std::shared_ptr<const Mapping> data, nlohmann::json header, std::uint64_t base,
                         std::string name)
    : data_(std::move(data)), header_(std::move(header)), base_(base), name_(std::move(name)) {}

std::expected<SafeTensors, PunctEdgesLoadError> SafeTensors::open(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(PunctEdgesLoadError::missing(name));
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 8) {
    ::close(fd);
    return std::unexpected(PunctEdgesLoadError::missing(name));
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return std::unexpected(PunctEdgesLoadError::missing(name));
  auto data = std::make_shared<const Mapping>(static_cast<const std::uint8_t*>(mapped), size);

  std::uint64_t headerLength = 0;
  for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | data->bytes[i];
  // Read as a signed length it must be at least 1, and the header must lie within the file.
  if (headerLength < 1 || headerLength > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      headerLength > size - 8) {
    return std::unexpected(PunctEdgesLoadError::malformed(name));
  }
  auto header = platform::parseJSON(
      std::string_view(reinterpret_cast<const char*>(data->bytes + 8), static_cast<std::size_t>(headerLength)));
  if (!header) return std::unexpected(PunctEdgesLoadError::json(header.error().description()));
  if (!header->is_object()) return std::unexpected(PunctEdgesLoadError::malformed(name));
  return SafeTensors(std::move(data), std::move(*header), 8 + headerLength, std::move(name));
}

std::expected<std::vector<float>, PunctEdgesLoadError> SafeTensors::matrix(const std::string& tensor,
                                                                           std::span<const std::int64_t> shape) const {
  const auto refused = [&] { return std::unexpected(PunctEdgesLoadError::malformed(name_ + ": " + tensor)); };
  const auto entry = header_.find(tensor);
  if (entry == header_.end() || !entry->is_object()) return refused();
  const auto dtype = entry->find("dtype");
  if (dtype == entry->end() || !dtype->is_string() || dtype->get<std::string>() != "F16") return refused();
  const auto stored = entry->find("shape");
  if (stored == entry->end() || !stored->is_array() || stored->size() != shape.size()) return refused();
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const auto& size = (*stored)[i];
    const bool equal = size.is_number_unsigned() ? size.get<std::uint64_t>() == static_cast<std::uint64_t>(shape[i])
                       : size.is_number_integer() ? size.get<std::int64_t>() == shape[i]
                                                  : false;
    if (!equal) return refused();
  }
  const auto offsets = entry->find("data_offsets");
  if (offsets == entry->end() || !offsets->is_array() || offsets->size() != 2 || !(*offsets)[0].is_number_integer() ||
      !(*offsets)[1].is_number_integer()) {
    return refused();
  }

  // The range must satisfy 0 ≤ begin ≤ end ≤ the data area, hold exactly 2 bytes per value, and
  // be computed without overflow whatever numbers the header holds.
  const auto badOffsets = [&] { return std::unexpected(PunctEdgesLoadError::malformed(name_ + ": " + tensor + " offsets")); };
  const auto asOffset = [](const nlohmann::json& value) -> std::optional<std::uint64_t> {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    const auto signedValue = value.get<std::int64_t>();
    if (signedValue < 0) return std::nullopt;
    return static_cast<std::uint64_t>(signedValue);
  };
  const auto begin = asOffset((*offsets)[0]), end = asOffset((*offsets)[1]);
  std::uint64_t count = 1;
  for (auto size : shape) count *= static_cast<std::uint64_t>(size);  // expected shapes are small
  const std::uint64_t dataSize = data_->size - base_;
  if (!begin || !end || *begin > *end || *end > dataSize || *end - *begin != 2 * count) return badOffsets();

  std::vector<float> values(static_cast<std::size_t>(count));
  const std::uint8_t* source = data_->bytes + base_ + *begin;
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = halfToFloat(static_cast<std::uint16_t>(source[2 * i] | (source[2 * i + 1] << 8)));
  }
  return values;
}

std::expected<std::vector<float>, PunctEdgesLoadError> SafeTensors::transposed(
    const std::string& tensor, std::span<const std::int64_t> shape) const {
  auto stored = matrix(tensor, shape);
  if (!stored) return stored;
  const auto rows = static_cast<std::size_t>(shape[0]);
  const auto columns = static_cast<std::size_t>(shape[1]);  // trailing dimensions are of size 1
  std::vector<float> out(stored->size());
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) out[c * rows + r] = (*stored)[r * columns + c];
  }
  return out;
}

}  // namespace tamsel::ime_model
