#include "ime-model/punctuation/safe_tensors.h"

#include <optional>

#include "platform/base/half.h"
#include "platform/base/safetensors_header.h"

namespace tamsel::ime_model {

SafeTensors::SafeTensors(std::shared_ptr<const platform::MappedFile> file, nlohmann::json header,
                         std::span<const std::uint8_t> data, std::string name)
    : file_(std::move(file)), header_(std::move(header)), data_(data), name_(std::move(name)) {}

std::expected<SafeTensors, PunctEdgesLoadError> SafeTensors::open(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  auto mapped = platform::MappedFile::open(file);
  if (!mapped || mapped->size() < 8) return std::unexpected(PunctEdgesLoadError::missing(name));
  auto data = std::make_shared<const platform::MappedFile>(std::move(*mapped));
  auto parsed = platform::parseSafetensorsHeader(data->bytes());
  if (!parsed) {
    if (parsed.error().kind == platform::SafetensorsHeaderError::Kind::notJSON) {
      return std::unexpected(PunctEdgesLoadError::json(parsed.error().description()));
    }
    return std::unexpected(PunctEdgesLoadError::malformed(name));
  }
  const std::span<const std::uint8_t> area = parsed->data;
  return SafeTensors(std::move(data), std::move(parsed->object), area, std::move(name));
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
    const bool equal = size.is_number_unsigned()  ? size.get<std::uint64_t>() == static_cast<std::uint64_t>(shape[i])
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
  const auto badOffsets = [&] {
    return std::unexpected(PunctEdgesLoadError::malformed(name_ + ": " + tensor + " offsets"));
  };
  const auto asOffset = [](const nlohmann::json& value) -> std::optional<std::uint64_t> {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    const auto signedValue = value.get<std::int64_t>();
    if (signedValue < 0) return std::nullopt;
    return static_cast<std::uint64_t>(signedValue);
  };
  const auto begin = asOffset((*offsets)[0]), end = asOffset((*offsets)[1]);
  std::uint64_t count = 1;
  for (auto size : shape) count *= static_cast<std::uint64_t>(size);  // expected shapes are small
  const std::uint64_t dataSize = data_.size();
  if (!begin || !end || *begin > *end || *end > dataSize || *end - *begin != 2 * count) return badOffsets();

  std::vector<float> values(static_cast<std::size_t>(count));
  const std::uint8_t* source = data_.data() + *begin;
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = platform::halfBitsToFloat(static_cast<std::uint16_t>(source[2 * i] | (source[2 * i + 1] << 8)));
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
