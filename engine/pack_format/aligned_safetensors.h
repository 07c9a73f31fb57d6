#pragma once
// AlignedSafetensors: the safetensors files a model pack keeps its weights in, whose header is padded so
// that every tensor starts on a 16 KiB boundary of the file (mappable, no copy).
//
// header(at:) reads only the header object, for readers that need the metadata or the tensor list and
// not the tensors (the decoder quantization of a weights file). It accepts any safetensors file: it does
// not check alignment.
//
// write() lays a file out: the JSON header padded with spaces so that the data section starts on a
// 16 KiB boundary, tensors in ascending name order, each at the previous end rounded up to 16 KiB.
// Mapping is a read-only view of such a file, either the file mapped whole or chunk files (the chunk
// store keeps large files as pieces, never reassembled) mapped one after the other into one reserved
// range. load() turns a mapping into arrays over the mapped bytes: no tensor byte is copied, and every
// array holds the mapping, so the view stays until the last array is gone. A file is outside input: every
// length, offset and shape is checked against the view with overflow-safe arithmetic first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mx/core/array.h"

namespace tamsel::engine::AlignedSafetensors {

// The top-level header object: tensor entries by name and, when the file has metadata, "__metadata__"
// (an object of strings). Values are nlohmann JSON; callers that read them include <nlohmann/json.hpp>.
using Header = std::map<std::string, nlohmann::json, std::less<>>;

// Headers of this many bytes or more are refused (a bound on what one read allocates).
inline constexpr unsigned long long headerLengthLimit = 100'000'000;

// Every tensor and the data section start on a multiple of this many bytes.
inline constexpr int64_t alignment = 16384;

// The parsed header of the file at `path`: the 8-byte little-endian length n, then n bytes of JSON.
// Nothing when the file cannot be opened or is not a regular file, holds fewer than 8 + n bytes,
// n ≥ headerLengthLimit, the bytes are not JSON, or the JSON is not an object. Never throws, reads no
// byte past the header, changes nothing.
std::optional<Header> header(const std::filesystem::path& path);
// The same for a file kept as chunk files: the header's bytes are read across the files in order, so a
// header longer than the first chunk reads too.
std::optional<Header> header(const std::vector<std::filesystem::path>& chunks);

// Why a file cannot be written, mapped or loaded. The description is the message alone; it begins with
// the path concerned (the reservation and coverage messages name no file).
struct Failure {
  enum class Kind {
    unreadable,  // the file or a chunk cannot be opened, mapped, created or covered
    header,      // the header length, JSON or an entry is unusable
    misaligned,  // a data section, tensor or chunk off a 16 KiB boundary
    dtype,       // an element type without a tag
    passedOn,    // the file system's or the JSON parser's own error, its text unchanged
  };
  Kind kind;
  std::string message;
  const std::string& description() const { return message; }
};

// The safetensors tag of an element type ("F32", "BF16", …; 12 types) and back. 64-bit floats and
// complex numbers have none.
std::optional<std::string> tag(mx::Dtype type);
std::optional<mx::Dtype> dtype(std::string_view tag);

// Writes the arrays (names in ascending byte order) and the metadata ("__metadata__", omitted when
// empty) in the aligned layout, replacing a file at `path`. An array type without a tag fails before the
// file is created. A failed write may leave a partial file.
std::expected<void, Failure> write(const std::unordered_map<std::string, mx::array>& arrays,
                                   const std::unordered_map<std::string, std::string>& metadata,
                                   const std::filesystem::path& path);

// One chunk file holding the bytes [offset, offset + length) of the file it belongs to.
struct ChunkPiece {
  std::filesystem::path url;
  int64_t offset = 0;
  int64_t length = 0;
};

// A read-only, private view of a file. Shared: arrays made from it hold it. Destruction unmaps
// `reserved` bytes from `base`. A failed construction leaves nothing mapped and no descriptor open.
class Mapping {
 public:
  // The whole file: "open <path>: <error>", "<path>: too short" (under 9 bytes), "mmap <path>: <error>".
  static std::expected<std::shared_ptr<const Mapping>, Failure> file(const std::filesystem::path& path);
  // A file of `size` bytes from its chunk files, in file order: each at the running offset, on a 16 KiB
  // boundary, at least one byte long ("<chunk name>: chunk at <offset>, expected <running> on a 16 KiB
  // boundary"), exactly its length ("<path>: not <length> bytes"), together exactly `size` ("chunks cover
  // <covered> of <size> bytes"; also before mapping a chunk that would run past `size`). The bytes from
  // `size` to `reserved` (size rounded up to 16 KiB) stay inaccessible.
  static std::expected<std::shared_ptr<const Mapping>, Failure> chunks(const std::vector<ChunkPiece>& pieces,
                                                                       int64_t size);

  ~Mapping();
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  const std::uint8_t* base() const { return base_; }
  int64_t size() const { return size_; }          // bytes of the view that belong to the file
  int64_t reserved() const { return reserved_; }  // bytes of address space held

 private:
  Mapping(std::uint8_t* base, int64_t size, int64_t reserved) : base_(base), size_(size), reserved_(reserved) {}
  std::uint8_t* base_;
  int64_t size_;
  int64_t reserved_;
};

// The tensors of a file, by name, and its string metadata (empty when "__metadata__" is absent or holds
// anything but strings).
struct Contents {
  std::unordered_map<std::string, mx::array> arrays;
  std::unordered_map<std::string, std::string> metadata;
};

// Arrays over the mapping (zero-element tensors: fresh zero arrays); `url` names the file in messages.
// Refuses: "<path>: header length <L> of a <size>-byte file", "<path>: data section at <L + 8>, not a
// multiple of 16384", "<path>: header is not a JSON object", "<path>: malformed entry <key>", "<path>:
// <key> has dtype <tag>", "<path>: <key> at data offset <begin>", and "<path>: <key> spans [b, e], shape
// [..] <tag>" for a range that is negative, reversed, of another length than the shape's bytes, past the
// view, or a shape with a negative or overflowing dimension. A failure leaves the mapping as it was.
std::expected<Contents, Failure> load(const std::shared_ptr<const Mapping>& mapping, const std::filesystem::path& url);
// Maps the whole file and loads it.
std::expected<Contents, Failure> load(const std::filesystem::path& url);

}  // namespace tamsel::engine::AlignedSafetensors
