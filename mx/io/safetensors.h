#pragma once
// Safetensors files: load (arrays over a read-only memory map, no copy, where the data is aligned to
// its element size) and save, both with text metadata.
//
// A file is outside input: the header length, every entry's dtype, shape and byte range are checked
// against the file without overflow, and anything malformed or of an unknown dtype is an Error naming
// the file and the entry.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "mx/core/array.h"
#include "platform/base/file_move.h"

namespace tamsel::mx {

using SafetensorsLoad =
    std::pair<std::unordered_map<std::string, array>, std::unordered_map<std::string, std::string>>;

// Every array of the file and its "__metadata__" strings. The arrays keep the mapping alive.
SafetensorsLoad load_safetensors(const std::string& file, StreamOrDevice s = {});
// Writes the arrays (names in ascending order, data packed in that order) and the metadata. With
// `exclusive` an entry already at `file` is an Error and stays untouched (diagnostics never replace one).
void save_safetensors(const std::string& file, const std::unordered_map<std::string, array>& arrays,
                      const std::unordered_map<std::string, std::string>& metadata = {},
                      platform::Placement placement = platform::Placement::replace);

// The safetensors dtype tag ("F32", "BF16", "U8", …) of a type and back.
std::optional<std::string> safetensors_tag(Dtype t);
std::optional<Dtype> safetensors_dtype(std::string_view tag);

}  // namespace tamsel::mx
