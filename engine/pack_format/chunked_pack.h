#pragma once
// ChunkedPack: install folders whose large files live as chunks in the chunk store shared by every install
// folder under one packs root (".chunks" beside the install folders), each chunk a file named by the
// SHA-256 of its bytes. "layout.json" in the install folder says which chunks make which file. A file of
// one chunk is hard-linked into the install folder; a file of several is never reassembled: readers map
// its chunk files into one view (AlignedSafetensors::Mapping).
//
// Names read from a layout are outside input: a chunk name must be a SHA-256 (64 lowercase hexadecimal
// digits) and a file path must stay inside the install folder (relative, no empty, "." or ".." piece, no
// NUL). layout() refuses a layout that breaks either, and every operation that turns a name into a path
// checks it again, whatever layout it is given.
//
// No state and no locks; only linkFiles() writes (into one install folder). Writers of the store hold
// its install lock; readers do not.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pack_format/aligned_safetensors.h"
#include "engine/pack_format/pack_error.h"

namespace tamsel::engine::ChunkedPack {

inline constexpr std::string_view layoutFile = "layout.json";
inline constexpr std::string_view format = "tamsel-pack/2";
inline const std::set<std::string, std::less<>> readableFormats{"tamsel-pack/2", "tamsel-chunks/1"};
inline constexpr std::string_view storeName = ".chunks";
inline constexpr std::string_view verifiedMarker = ".verified";

// The content of "layout.json" (every key required, extra keys ignored). The records compare field by field.
struct Layout {
  struct Chunker {
    std::string name;
    int64_t min = 0, avg = 0, max = 0, level = 0, align = 0;  // carried as the manifest gives them
    friend bool operator==(const Chunker&, const Chunker&) = default;
  };
  struct Chunk {
    int64_t offset = 0;  // where the chunk's bytes start in the file
    int64_t length = 0;
    std::string sha256;  // of the chunk's bytes, also its file name in the store
    friend bool operator==(const Chunk&, const Chunk&) = default;
  };
  struct File {
    std::string path;  // relative to the install folder
    int64_t size = 0;
    std::string sha256;  // of the whole file, as the manifest gives it
    std::vector<Chunk> chunks;
    friend bool operator==(const File&, const File&) = default;
  };

  std::string format;
  Chunker chunker;
  std::vector<File> files;

  // The first file with this path (case-sensitive), or nothing.
  const File* file(std::string_view path) const;
  // Every chunk of every file in layout order, the first record of each name only: the chunk files the
  // install folder needs.
  std::vector<Chunk> chunks() const;

  // Strict JSON coding with the keys above (a negative or fractional number is not accepted where the
  // type says otherwise). decode fails with the decoder's text.
  static std::expected<Layout, std::string> decode(const std::string& json);
  std::string encode() const;  // pretty, sorted keys

  friend bool operator==(const Layout&, const Layout&) = default;
};

// A chunk name is exactly 64 characters of "0123456789abcdef".
bool isChunkName(std::string_view name);
// A file path stays inside the install folder: no leading "/", no empty, "." or ".." piece, no NUL.
bool isInsidePath(std::string_view path);

// The install folder's layout; nothing when it has no "layout.json". Fails with the read or decode error,
// "<layout path>: format <tag>, expected tamsel-pack/2", "<layout path>: chunk name <name> is not a
// SHA-256" or "<layout path>: <path> escapes the pack directory".
std::expected<std::optional<Layout>, Failure> layout(const std::filesystem::path& dir);
// dir's parent folder with ".chunks" appended.
std::filesystem::path store(const std::filesystem::path& dir);
// The chunk's file in the store; fails for a name that is not a SHA-256.
std::expected<std::filesystem::path, Failure> chunkURL(std::string_view name, const std::filesystem::path& store);
// The chunk files of a file in order, each present at its length ("<path>: chunk <name> missing or not
// <length> bytes"); names checked first.
std::expected<std::vector<AlignedSafetensors::ChunkPiece>, Failure> pieces(const Layout::File& file,
                                                                            const std::filesystem::path& store);
// One contiguous view of the file from its chunk pieces ("<dir>: no <name> in its layout").
std::expected<std::shared_ptr<const AlignedSafetensors::Mapping>, PackError> mapping(std::string_view name,
                                                                                    const std::filesystem::path& dir,
                                                                                    const Layout& layout);
// The aligned file's arrays and metadata, from the plain file when there is one, else from its chunks;
// messages name dir/name either way.
std::expected<AlignedSafetensors::Contents, PackError> loadAligned(std::string_view name,
                                                                   const std::filesystem::path& dir);
// Whether dir holds the file plain or through its layout with every chunk present at its length.
bool has(std::string_view name, const std::filesystem::path& dir);
bool hasWeights(const std::filesystem::path& dir);
// Whether the layout lists the path with exactly this digest and size, every chunk present at its length
// and in the store's verified list.
bool holds(std::string_view path, std::string_view sha256, int64_t size, const std::filesystem::path& dir);
// Places every single-chunk file but "model.safetensors" into dir as a hard link to its chunk (a copy
// when linking fails), through a temporary name renamed over the destination so that the file is never
// missing. Stops at the first file that can be neither linked nor copied, with the copy's error.
std::expected<void, Failure> linkFiles(const Layout& layout, const std::filesystem::path& dir);
// Places one chunk file at `destination` as a hard link (a copy when linking fails), through a
// temporary name renamed over the destination; fails with the copy's or the rename's error.
std::expected<void, Failure> linkChunk(const std::filesystem::path& chunk, const std::filesystem::path& destination);

}  // namespace tamsel::engine::ChunkedPack
