#pragma once
// AlignedSafetensors: the safetensors files a model pack keeps its weights in, whose header is padded so
// that every tensor starts on a 16 KiB boundary of the file (mappable, no copy).
//
// header(at:) reads only the header object, for readers that need the metadata or the tensor list and
// not the tensors (the decoder quantization of a weights file). It accepts any safetensors file: it does
// not check alignment.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tamsel::engine::AlignedSafetensors {

// The top-level header object: tensor entries by name and, when the file has metadata, "__metadata__"
// (an object of strings). Values are nlohmann JSON; callers that read them include <nlohmann/json.hpp>.
using Header = std::map<std::string, nlohmann::json, std::less<>>;

// Headers of this many bytes or more are refused (a bound on what one read allocates).
inline constexpr unsigned long long headerLengthLimit = 100'000'000;

// The parsed header of the file at `path`: the 8-byte little-endian length n, then n bytes of JSON.
// Nothing when the file cannot be opened or is not a regular file, holds fewer than 8 + n bytes,
// n ≥ headerLengthLimit, the bytes are not JSON, or the JSON is not an object. Never throws, reads no
// byte past the header, changes nothing.
std::optional<Header> header(const std::filesystem::path& path);

}  // namespace tamsel::engine::AlignedSafetensors
