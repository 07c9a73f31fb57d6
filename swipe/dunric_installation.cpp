#include "swipe/dunric_installation.h"

#include <algorithm>
#include <set>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ime-model/text/unicode_text.h"
#include "platform/os/crypto.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::swipe {
namespace {

namespace fs = std::filesystem;
using Failure = DunricInstallation::Failure;

constexpr std::uintmax_t kLargestPointer = 0x40000;
constexpr std::size_t kMostFiles = 512;
constexpr std::int64_t kLargestVocabulary = 8 << 20;
constexpr std::int64_t kLargestFile = 64 << 20;
constexpr std::int64_t kLargestTotal = 128 << 20;
constexpr std::size_t kLongestID = 96;
const std::string kPointerPath = "Library/keyboard-swipe-model.json";

std::string nfc(std::string_view text) { return ime_model::unicode::nfc(text); }
bool startsWith(std::string_view text, std::string_view prefix) { return nfc(text).starts_with(nfc(prefix)); }

bool safeID(std::string_view id) {
  if (id.empty() || id.size() > kLongestID || id.front() == '.') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

bool digestOK(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool safeSegment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  if (segment.find_first_of(std::string_view("\\:\t\n\v\f\r\0", 8)) != std::string_view::npos) return false;
  for (const std::string_view mark : {"\u0085", "\u2028", "\u2029"}) {
    if (segment.find(mark) != std::string_view::npos) return false;
  }
  return true;
}

platform::FileError fileError(std::string step, const fs::path& path, std::error_code code) {
  return {std::move(step), path, code};
}

std::expected<fs::path, platform::FileError> canonicalPath(const fs::path& path) {
  std::error_code code;
  fs::path out = fs::canonical(path, code);
  if (code) return std::unexpected(fileError("canonicalise", path, code));
  return out;
}

bool inside(const fs::path& path, const fs::path& canonicalRoot) {
  return path.native().starts_with(canonicalRoot.native() + "/");
}

// Every byte of a file opened beneath the root's descriptor, with no link anywhere on the way.
std::expected<std::vector<std::uint8_t>, DunricInstallation::Error> readBeneath(int rootFd, const fs::path& root,
                                                                                const std::string& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how));
  if (fd < 0) {
    if (errno == ELOOP || errno == EXDEV) return std::unexpected(Failure::unsafePath);
    return std::unexpected(fileError("open", root / relative, std::error_code(errno, std::generic_category())));
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(fileError("read", root / relative, std::error_code(error, std::generic_category())));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), block, block + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string DunricInstallation::sha256(std::span<const std::uint8_t> bytes) {
  return platform::hexText(platform::sha256(bytes));
}

std::string DunricInstallation::inventoryChecksum(std::vector<Artifact> files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const Artifact& a, const Artifact& b) { return nfc(a.path) < nfc(b.path); });
  std::string text;
  for (const Artifact& a : files) text += a.path + "\t" + a.sha256 + "\t" + std::to_string(a.size) + "\n";
  return sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::expected<fs::path, DunricInstallation::Error> DunricInstallation::contained(std::string_view path,
                                                                                 const fs::path& root) {
  std::vector<std::string_view> segments;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!std::all_of(segments.begin(), segments.end(), safeSegment)) return std::unexpected(Failure::unsafePath);
  const auto canonicalRoot = canonicalPath(root);
  if (!canonicalRoot) return std::unexpected(canonicalRoot.error());
  fs::path result = *canonicalRoot;
  for (const std::string_view segment : segments) {
    result /= segment;
    std::error_code code;
    const fs::file_status status = fs::symlink_status(result, code);
    if (code) return std::unexpected(fileError("attributes", result, code));
    if (fs::is_symlink(status)) return std::unexpected(Failure::unsafePath);
    const auto resolved = canonicalPath(result);
    if (!resolved) return std::unexpected(resolved.error());
    if (!inside(*resolved, *canonicalRoot)) return std::unexpected(Failure::unsafePath);
  }
  return result;
}

std::expected<DunricInstallation, DunricInstallation::Error> DunricInstallation::open(const fs::path& root) {
  DunricInstallation out;
  out.root_ = root;
  const auto pointerPath = contained(kPointerPath, root);
  if (!pointerPath) return std::unexpected(pointerPath.error());
  std::error_code code;
  const std::uintmax_t size = fs::file_size(*pointerPath, code);
  if (code) return std::unexpected(fileError("attributes", *pointerPath, code));
  if (size > kLargestPointer) return std::unexpected(Failure::invalidMetadata);
  const auto bytes = platform::readFileBytes(*pointerPath, platform::file_limits::small);
  if (!bytes) return std::unexpected(bytes.error());
  const auto pointer =
      protocol::decodeText<Pointer>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!pointer) return std::unexpected(pointer.error());

  const Pointer& p = *pointer;
  const auto invalid = std::unexpected(Failure::invalidMetadata);
  if (p.schema != 1 || !safeID(p.id) || !digestOK(p.checksum)) return invalid;
  if (p.files.empty() || p.files.size() > kMostFiles) return invalid;
  std::set<std::string> paths;
  for (const Artifact& a : p.files) {
    if (!paths.insert(nfc(a.path)).second) return invalid;
  }
  const std::string prefix = "Library/swipe-models/" + p.id + "/";
  if (!startsWith(p.model, prefix) || !nfc(p.model).ends_with(".mlmodelc")) return invalid;
  const std::string modelPrefix = p.model + "/";
  if (!startsWith(p.vocab.path, prefix) || startsWith(p.vocab.path, modelPrefix) || !digestOK(p.vocab.sha256) ||
      p.vocab.size < 1 || p.vocab.size > kLargestVocabulary)
    return invalid;
  std::int64_t total = 0;
  for (const Artifact& a : p.files) {
    if (!startsWith(a.path, modelPrefix) || !digestOK(a.sha256) || a.size < 1 || a.size > kLargestFile) return invalid;
    total += a.size;
  }
  if (total > kLargestTotal || inventoryChecksum(p.files) != p.checksum) return invalid;
  out.pointer_ = p;
  out.key_ = sha256(*bytes);

  const auto model = contained(p.model, root);
  if (!model) return std::unexpected(model.error());
  const auto vocab = contained(p.vocab.path, root);
  if (!vocab) return std::unexpected(vocab.error());
  out.modelURL_ = *model;
  out.vocabURL_ = *vocab;
  std::vector<Artifact> all = p.files;
  all.push_back(p.vocab);
  for (const Artifact& a : all) {
    const auto path = contained(a.path, root);
    if (!path) return std::unexpected(path.error());
    const fs::file_status status = fs::symlink_status(*path, code);
    if (code) return std::unexpected(fileError("attributes", *path, code));
    if (!fs::is_regular_file(status) || fs::file_size(*path, code) != static_cast<std::uintmax_t>(a.size) || code)
      return std::unexpected(Failure::missingFile);
  }
  const auto canonicalRoot = canonicalPath(root);
  if (!canonicalRoot) return std::unexpected(canonicalRoot.error());
  out.canonicalRoot_ = *canonicalRoot;
  return out;
}

std::expected<DunricInstallation::Verified, DunricInstallation::Error> DunricInstallation::verify() const {
  std::set<std::string> expected, found;
  for (const Artifact& a : pointer_.files) expected.insert(nfc(a.path));
  std::error_code code;
  fs::recursive_directory_iterator walk(modelURL_, fs::directory_options::none, code);
  if (code) return std::unexpected(Failure::missingFile);
  const auto canonicalRoot = canonicalPath(root_);
  if (!canonicalRoot) return std::unexpected(canonicalRoot.error());
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(code)) {
    if (code) return std::unexpected(fileError("enumerate", modelURL_, code));
    const fs::file_status status = walk->symlink_status(code);
    if (code) return std::unexpected(fileError("attributes", walk->path(), code));
    if (fs::is_symlink(status)) return std::unexpected(Failure::unsafePath);
    if (!fs::is_regular_file(status)) continue;
    const auto resolved = canonicalPath(walk->path());
    if (!resolved) return std::unexpected(resolved.error());
    if (!inside(*resolved, *canonicalRoot)) return std::unexpected(Failure::unsafePath);
    found.insert(nfc(resolved->native().substr(canonicalRoot->native().size() + 1)));
  }
  if (code) return std::unexpected(fileError("enumerate", modelURL_, code));
  if (found != expected) return std::unexpected(Failure::invalidMetadata);

  const int rootFd = ::open(canonicalRoot->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0)
    return std::unexpected(fileError("open", *canonicalRoot, std::error_code(errno, std::generic_category())));
  const auto checked = [&](const Artifact& a) -> std::expected<std::vector<std::uint8_t>, Error> {
    const auto path = contained(a.path, root_);
    if (!path) return std::unexpected(path.error());
    auto bytes = readBeneath(rootFd, *canonicalRoot, a.path);
    if (!bytes) return bytes;
    if (static_cast<std::int64_t>(bytes->size()) != a.size || sha256(*bytes) != a.sha256)
      return std::unexpected(Failure::checksumMismatch);
    return bytes;
  };
  std::map<std::string, std::vector<std::uint8_t>> modelFiles;
  for (const Artifact& a : pointer_.files) {
    auto bytes = checked(a);
    if (!bytes) {
      ::close(rootFd);
      return std::unexpected(bytes.error());
    }
    modelFiles.emplace(a.path, std::move(*bytes));
  }
  const auto vocabBytes = checked(pointer_.vocab);
  ::close(rootFd);
  if (!vocabBytes) return std::unexpected(vocabBytes.error());
  auto vocabulary = DunricVocabulary::fromData(*vocabBytes);
  if (!vocabulary) return std::unexpected(vocabulary.error());
  return Verified{std::move(*vocabulary), std::move(modelFiles)};
}

}  // namespace tamsel::swipe
