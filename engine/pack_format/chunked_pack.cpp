#include "engine/pack_format/chunked_pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/base/file.h"
#include "platform/base/file_move.h"
#include "platform/os/json.h"

namespace tamsel::engine::ChunkedPack {

namespace {

constexpr std::string_view weightsFile = "model.safetensors";

// Strict readers: the key must be there with exactly the type.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) throw std::runtime_error("expected an object");
  const auto found = object.find(key);
  if (found == object.end()) throw std::runtime_error(std::string("missing key ") + key);
  return *found;
}
std::string text(const nlohmann::json& object, const char* key) {
  const auto& v = member(object, key);
  if (!v.is_string()) throw std::runtime_error(std::string(key) + " is not a string");
  return v.get<std::string>();
}
int64_t signed64(const nlohmann::json& object, const char* key) {
  const auto& v = member(object, key);
  if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)))
    return v.get<int64_t>();
  throw std::runtime_error(std::string(key) + " is not a 64-bit integer");
}
const nlohmann::json& list(const nlohmann::json& object, const char* key) {
  const auto& v = member(object, key);
  if (!v.is_array()) throw std::runtime_error(std::string(key) + " is not an array");
  return v;
}

Failure passedOn(std::string message) { return Failure{Failure::Kind::passedOn, std::move(message)}; }

// A regular file or a link to one that answers its size.
std::optional<int64_t> fileSize(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_size;
}

bool isPresent(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// Names of a layout, checked before any of them becomes a path.
std::optional<Failure> checkNames(const Layout& layout, const std::string& where) {
  for (const auto& file : layout.files) {
    if (!isInsidePath(file.path)) return Failure::layout(where + ": " + file.path + " escapes the pack directory");
    for (const auto& chunk : file.chunks)
      if (!isChunkName(chunk.sha256))
        return Failure::layout(where + ": chunk name " + chunk.sha256 + " is not a SHA-256");
  }
  return std::nullopt;
}

std::set<std::string, std::less<>> verifiedNames(const std::filesystem::path& store) {
  std::set<std::string, std::less<>> names;
  std::istringstream in(platform::readFileText(store / verifiedMarker, platform::file_limits::small).value_or(std::string()));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) names.insert(line);
  return names;
}

}  // namespace

const Layout::File* Layout::file(std::string_view path) const {
  const auto found = std::ranges::find(files, path, &File::path);
  return found == files.end() ? nullptr : &*found;
}

std::vector<Layout::Chunk> Layout::chunks() const {
  std::vector<Chunk> all;
  std::set<std::string, std::less<>> seen;
  for (const auto& f : files)
    for (const auto& c : f.chunks)
      if (seen.insert(c.sha256).second) all.push_back(c);
  return all;
}

std::expected<Layout, std::string> Layout::decode(const std::string& json) {
  auto parsed = platform::parseJSON(json);
  if (!parsed) return std::unexpected(parsed.error().description());
  try {
    Layout layout;
    layout.format = text(*parsed, "format");
    const auto& chunker = member(*parsed, "chunker");
    layout.chunker = {text(chunker, "name"), signed64(chunker, "min"), signed64(chunker, "avg"),
                      signed64(chunker, "max"), signed64(chunker, "level"), signed64(chunker, "align")};
    for (const auto& f : list(*parsed, "files")) {
      File file{text(f, "path"), signed64(f, "size"), text(f, "sha256"), {}};
      for (const auto& c : list(f, "chunks"))
        file.chunks.push_back({signed64(c, "offset"), signed64(c, "length"), text(c, "sha256")});
      layout.files.push_back(std::move(file));
    }
    return layout;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("decode layout: ") + e.what());
  }
}

std::string Layout::encode() const {
  nlohmann::json files_ = nlohmann::json::array();
  for (const auto& f : files) {
    nlohmann::json chunks_ = nlohmann::json::array();
    for (const auto& c : f.chunks) chunks_.push_back({{"offset", c.offset}, {"length", c.length}, {"sha256", c.sha256}});
    files_.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}, {"chunks", chunks_}});
  }
  const nlohmann::json object{{"format", format},
                              {"chunker",
                               {{"name", chunker.name}, {"min", chunker.min}, {"avg", chunker.avg},
                                {"max", chunker.max}, {"level", chunker.level}, {"align", chunker.align}}},
                              {"files", files_}};
  return platform::prettyJSON(object).value();
}

bool isChunkName(std::string_view name) {
  return name.size() == 64 &&
         std::ranges::all_of(name, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isInsidePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::expected<std::optional<Layout>, Failure> layout(const std::filesystem::path& dir) {
  const auto path = dir / layoutFile;
  if (!isPresent(path)) return std::nullopt;
  const auto bytes = platform::readFileText(path, platform::file_limits::document);
  if (!bytes) return std::unexpected(passedOn(bytes.error().description()));
  auto decoded = Layout::decode(*bytes);
  if (!decoded) return std::unexpected(passedOn(path.string() + ": " + decoded.error()));
  if (!readableFormats.contains(decoded->format))
    return std::unexpected(Failure::layout(path.string() + ": format " + decoded->format + ", expected " +
                                           std::string(format)));
  if (auto bad = checkNames(*decoded, path.string())) return std::unexpected(std::move(*bad));
  return std::optional<Layout>(std::move(*decoded));
}

std::filesystem::path store(const std::filesystem::path& dir) {
  auto folder = dir;
  if (!folder.has_filename()) folder = folder.parent_path();  // "packs/x/" is the folder "packs/x"
  return folder.parent_path() / storeName;
}

std::expected<std::filesystem::path, Failure> chunkURL(std::string_view name, const std::filesystem::path& store) {
  if (!isChunkName(name)) return std::unexpected(Failure::layout("chunk name " + std::string(name) + " is not a SHA-256"));
  return store / name;
}

std::expected<std::vector<AlignedSafetensors::ChunkPiece>, Failure> pieces(const Layout::File& file,
                                                                            const std::filesystem::path& store) {
  std::vector<AlignedSafetensors::ChunkPiece> result;
  for (const auto& chunk : file.chunks) {
    auto url = chunkURL(chunk.sha256, store);
    if (!url) return std::unexpected(Failure::layout(file.path + ": " + url.error().message));
    const auto size = fileSize(*url);
    if (!size || *size != chunk.length)
      return std::unexpected(Failure::layout(file.path + ": chunk " + chunk.sha256 + " missing or not " +
                                             std::to_string(chunk.length) + " bytes"));
    result.push_back({std::move(*url), chunk.offset, chunk.length});
  }
  return result;
}

std::expected<std::shared_ptr<const AlignedSafetensors::Mapping>, PackError> mapping(std::string_view name,
                                                                                    const std::filesystem::path& dir,
                                                                                    const Layout& layout) {
  const auto* file = layout.file(name);
  if (!file) return std::unexpected(Failure::layout(dir.string() + ": no " + std::string(name) + " in its layout"));
  if (!isInsidePath(file->path))
    return std::unexpected(Failure::layout(dir.string() + ": " + file->path + " escapes the pack directory"));
  auto list = pieces(*file, store(dir));
  if (!list) return std::unexpected(std::move(list.error()));
  auto mapped = AlignedSafetensors::Mapping::chunks(*list, file->size);
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  return *mapped;
}

std::expected<AlignedSafetensors::Contents, PackError> loadAligned(std::string_view name,
                                                                   const std::filesystem::path& dir) {
  const auto path = dir / name;
  const auto loadFile = [&]() -> std::expected<AlignedSafetensors::Contents, PackError> {
    auto loaded = AlignedSafetensors::load(path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return std::move(*loaded);
  };
  if (isPresent(path)) return loadFile();
  auto read = layout(dir);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return loadFile();
  auto mapped = mapping(name, dir, **read);
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  auto loaded = AlignedSafetensors::load(*mapped, path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return std::move(*loaded);
}

bool has(std::string_view name, const std::filesystem::path& dir) {
  if (isPresent(dir / name)) return true;
  const auto read = layout(dir);
  if (!read || !*read) return false;
  const auto* file = (*read)->file(name);
  return file && isInsidePath(file->path) && pieces(*file, store(dir)).has_value();
}

bool hasWeights(const std::filesystem::path& dir) { return has(weightsFile, dir); }

bool holds(std::string_view path, std::string_view sha256, int64_t size, const std::filesystem::path& dir) {
  const auto read = layout(dir);
  if (!read || !*read) return false;
  const auto* file = (*read)->file(path);
  if (!file || !isInsidePath(file->path) || file->sha256 != sha256 || file->size != size) return false;
  if (!pieces(*file, store(dir))) return false;
  const auto verified = verifiedNames(store(dir));
  return std::ranges::all_of(file->chunks, [&](const Layout::Chunk& c) { return verified.contains(c.sha256); });
}

std::expected<void, Failure> linkChunk(const std::filesystem::path& source, const std::filesystem::path& destination) {
  // Placed under a temporary name beside the destination, then renamed over it, so that the file is
  // there, old or new, at every moment.
  auto temporary = destination;
  temporary += ".link-" + std::to_string(::getpid());
  std::error_code error;
  std::filesystem::remove(temporary, error);
  std::filesystem::create_hard_link(source, temporary, error);
  if (error) {
    std::filesystem::copy_file(source, temporary, error);
    if (error) {
      const std::string why = error.message();
      std::filesystem::remove(temporary, error);
      return std::unexpected(passedOn("copy " + source.string() + " to " + destination.string() + ": " + why));
    }
  }
  if (auto moved = platform::moveFileIntoPlace(temporary, destination); !moved) {
    std::filesystem::remove(temporary, error);
    if (moved.error().step != "rename") return std::unexpected(passedOn(moved.error().description()));
    return std::unexpected(passedOn("rename " + temporary.string() + " to " + destination.string() + ": " +
                                    moved.error().code.message()));
  }
  // rename() between two links to one file does nothing and leaves the temporary name.
  std::filesystem::remove(temporary, error);
  return {};
}

std::expected<void, Failure> linkFiles(const Layout& layout, const std::filesystem::path& dir) {
  if (auto bad = checkNames(layout, dir.string())) return std::unexpected(std::move(*bad));
  const auto chunks = store(dir);
  for (const auto& file : layout.files) {
    if (file.chunks.size() != 1 || file.path == weightsFile) continue;
    if (auto linked = linkChunk(chunks / file.chunks.front().sha256, dir / file.path); !linked) return linked;
  }
  return {};
}

}  // namespace tamsel::engine::ChunkedPack
