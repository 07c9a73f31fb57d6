#pragma once
// The edge model's own reader of one safetensors weights file: half-precision tensors only, each
// checked against the shape the model expects and widened to 32-bit floats. The file is outside
// input: every length and byte range is checked before it is read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ime-model/punctuation/punct_edges_load_error.h"
#include "platform/base/file.h"

namespace tamsel::ime_model {

class SafeTensors {
 public:
  // Maps the file and parses its header.
  static std::expected<SafeTensors, PunctEdgesLoadError> open(const std::filesystem::path& file);

  // The tensor as floats in row-major order; its dtype must be "F16" and its shape exactly shape.
  std::expected<std::vector<float>, PunctEdgesLoadError> matrix(const std::string& tensor,
                                                                std::span<const std::int64_t> shape) const;
  // As matrix, then a [rows, columns, 1…] tensor held as its columns × rows transpose, so that a row
  // vector times the result gives the layer's output.
  std::expected<std::vector<float>, PunctEdgesLoadError> transposed(const std::string& tensor,
                                                                    std::span<const std::int64_t> shape) const;

  const nlohmann::json& header() const { return header_; }
  const std::string& name() const { return name_; }  // the file's last path component, for error details

 private:
  SafeTensors(std::shared_ptr<const platform::MappedFile> file, nlohmann::json header,
              std::span<const std::uint8_t> data, std::string name);

  std::shared_ptr<const platform::MappedFile> file_;  // the whole file
  nlohmann::json header_;
  std::span<const std::uint8_t> data_;  // the data area, within file_
  std::string name_;
};

}  // namespace tamsel::ime_model
