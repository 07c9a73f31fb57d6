#include "platform/http/hub/hub_answers.h"


#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include <nlohmann/json.hpp>
#include "platform/http/loopback_address.h"

#include "platform/os/json.h"

namespace tamsel::platform::hub {
namespace {

bool isHex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

bool isRepoPiece(std::string_view piece) {
  return !piece.empty() && piece.size() <= 96 && std::ranges::all_of(piece, isNameCharacter) && piece.front() != '.' &&
         piece.front() != '-' && piece.find("..") == std::string_view::npos;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A JSON number that is a whole non-negative integer (nlohmann reads 1.5 and -1 as numbers too).
std::optional<std::uint64_t> size(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::expected<nlohmann::json, std::string> json(std::span<const std::uint8_t> body) {
  auto parsed = parseJSON(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!parsed) return std::unexpected(parsed.error().description());
  return std::move(*parsed);
}

std::string unquotedEtag(std::string_view value) {
  if (value.starts_with("W/")) value.remove_prefix(2);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// The scheme of an address in lower case ("https", "file"), or nothing for a relative reference.
std::optional<std::string> schemeOf(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > url.find_first_of("/?#")) return std::nullopt;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += static_cast<char>(std::tolower(u));
  }
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  return scheme;
}

}  // namespace

std::string originOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  auto path = url.find('/', scheme + 3);
  return std::string(url.substr(0, path));
}

std::string resolvedLocation(std::string_view from, std::string_view location) {
  if (schemeOf(location)) return std::string(location);
  if (location.starts_with("//")) return schemeOf(from).value_or("https") + ":" + std::string(location);
  if (location.starts_with("/")) return originOf(from) + std::string(location);
  std::string_view base = from.substr(0, from.find_first_of("?#"));
  return std::string(base.substr(0, base.rfind('/') + 1)) + std::string(location);
}

bool mayLeadTo(std::string_view from, std::string_view to) {
  const auto scheme = schemeOf(to);
  if (scheme == "https") return true;
  return scheme == "http" && isPlainHttpToThisComputer(from) && isPlainHttpToThisComputer(to);
}

std::string shownAddress(std::string_view text) {
  text = text.substr(0, text.find('#'));
  std::string_view prefix, rest = text;
  if (auto scheme = text.find("://"); scheme != std::string_view::npos && scheme < text.find_first_of("/?")) {
    prefix = text.substr(0, scheme + 3);
    rest = text.substr(scheme + 3);
  }
  // The authority ends at the first "/" or "?"; a user name and password end at its last "@".
  if (auto at = rest.substr(0, rest.find_first_of("/?")).rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, rest.find('?'));
  return std::string(prefix) + std::string(rest);
}

bool isCommitHash(std::string_view text) { return isHex(text, 40); }

bool isRepoId(std::string_view repo) {
  auto slash = repo.find('/');
  return slash != std::string_view::npos && isRepoPiece(repo.substr(0, slash)) && isRepoPiece(repo.substr(slash + 1));
}

bool isRevisionName(std::string_view revision) {
  return !revision.empty() && revision.size() <= 255 && std::ranges::all_of(revision, isNameCharacter) &&
         revision.front() != '.' && revision.find("..") == std::string_view::npos;
}

bool isSafeFilePath(std::string_view path) {
  if (path.empty() || path.size() > 1024) return false;
  if (std::ranges::any_of(path, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\'; }))
    return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::expected<std::string, std::string> parseRevisionCommit(std::span<const std::uint8_t> body) {
  auto parsed = json(body);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("the revision answer is not a JSON object");
  auto commit = text(*parsed, "sha");
  if (!commit || !isCommitHash(*commit)) return std::unexpected("the revision answer names no commit (\"sha\")");
  return *commit;
}

std::expected<std::vector<HubFile>, std::string> parseTree(std::span<const std::uint8_t> body) {
  auto parsed = json(body);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected("the tree answer is not a JSON array");
  std::vector<HubFile> files;
  std::set<std::string, std::less<>> seen;
  for (std::size_t index = 0; index < parsed->size(); ++index) {
    const auto& entry = (*parsed)[index];
    const std::string where = "tree entry " + std::to_string(index);
    if (!entry.is_object()) return std::unexpected(where + " is not an object");
    auto type = text(entry, "type");
    auto path = text(entry, "path");
    if (!type || !path) return std::unexpected(where + " has no type or path");
    if (*type == "directory") continue;
    if (*type != "file") return std::unexpected(where + " is of unknown type \"" + *type + "\"");
    if (!isSafeFilePath(*path)) return std::unexpected(where + ": the path \"" + *path + "\" would leave the snapshot");
    if (!seen.insert(*path).second) return std::unexpected(where + ": \"" + *path + "\" is listed twice");
    HubFile file{.path = *path};
    auto oid = text(entry, "oid");
    auto bytes = entry.contains("size") ? size(entry["size"]) : std::nullopt;
    if (!oid || !isCommitHash(*oid) || !bytes) return std::unexpected(where + " (" + *path + ") has no oid or size");
    file.blobId = *oid;
    file.size = *bytes;
    if (auto lfs = entry.find("lfs"); lfs != entry.end() && !lfs->is_null()) {
      if (!lfs->is_object()) return std::unexpected(where + " (" + *path + "): lfs is not an object");
      auto digest = text(*lfs, "oid");
      auto lfsBytes = lfs->contains("size") ? size((*lfs)["size"]) : std::nullopt;
      if (!digest || !isHex(*digest, 64) || !lfsBytes)
        return std::unexpected(where + " (" + *path + "): lfs has no sha256 oid or size");
      file.sha256 = *digest;
      file.size = *lfsBytes;
    }
    files.push_back(std::move(file));
  }
  return files;
}

FileAnswerHeaders readFileAnswerHeaders(const HttpResponseHead& head) {
  FileAnswerHeaders read;
  if (auto commit = head.header("X-Repo-Commit"); commit && isCommitHash(*commit)) read.commit = std::string(*commit);
  if (auto linked = head.header("X-Linked-Etag")) {
    read.etag = unquotedEtag(*linked);
  } else if (auto etag = head.header("ETag")) {
    read.etag = unquotedEtag(*etag);
  }
  if (auto linked = head.header("X-Linked-Size")) {
    read.size = decimal(*linked);
  } else if (auto length = head.header("Content-Length")) {
    read.size = decimal(*length);
  }
  if (auto location = head.header("Location")) read.location = std::string(*location);
  return read;
}

std::optional<ContentRange> parseContentRange(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  auto dash = text.find('-');
  auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = decimal(text.substr(0, dash));
  auto last = decimal(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *first > *last) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  auto total = text.substr(slash + 1);
  if (total != "*") {
    range.total = decimal(total);
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

}  // namespace tamsel::platform::hub
