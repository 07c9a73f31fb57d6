#include "platform/keychain/keychain_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/base/file.h"
#include "platform/os/json.h"
#include "platform/keychain/keychain_log.h"
#include "platform/os/unique_fd.h"
#include "platform/os/user_folders.h"

namespace tamsel::platform::keychain {
namespace {

constexpr const char* kFormat = "tamsel-keychain/1";
using Items = std::map<std::pair<std::string, std::string>, std::string>;  // (service, account) → value

std::string errnoText() { return std::strerror(errno); }

std::expected<Items, KeychainError> decode(const std::string& text, const std::filesystem::path& path) {
  auto json = parseJSON(text);
  if (!json) return std::unexpected(failed("keychain file " + path.string() + ": " + json.error().description()));
  const auto bad = [&](const std::string& why) {
    return std::unexpected(failed("keychain file " + path.string() + ": " + why));
  };
  if (!json->is_object() || !json->contains("format") || (*json)["format"] != kFormat) {
    return bad(std::string("not of format ") + kFormat);
  }
  if (!json->contains("items") || !(*json)["items"].is_array()) return bad("no list of items");
  Items items;
  for (const auto& item : (*json)["items"]) {
    if (!item.is_object()) return bad("an item is not an object");
    for (const char* key : {"service", "account", "value"}) {
      if (!item.contains(key) || !item[key].is_string()) return bad(std::string("an item has no text \"") + key + "\"");
    }
    items[{item["service"].get<std::string>(), item["account"].get<std::string>()}] = item["value"].get<std::string>();
  }
  return items;
}

// Reads the file, refusing anything but a regular file of this user with mode 0600. A missing file
// holds no items.
std::expected<Items, KeychainError> readItems(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Items{};
    if (errno == ELOOP) return std::unexpected(failed("keychain file " + path.string() + " is a symbolic link; refused"));
    return std::unexpected(failed("open keychain file " + path.string() + ": " + errnoText()));
  }
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(failed("stat keychain file " + path.string() + ": " + errnoText()));
  if (!S_ISREG(info.st_mode)) return std::unexpected(failed("keychain file " + path.string() + " is not a regular file; refused"));
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(failed("keychain file " + path.string() + " belongs to uid " + std::to_string(info.st_uid) +
                                  "; refused"));
  }
  if ((info.st_mode & 07777) != 0600) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::unexpected(failed("keychain file " + path.string() + " has mode " + mode + ", not 0600; refused"));
  }
  const auto text = readOpenFileText(fd.get(), path, file_limits::document);
  if (!text) return std::unexpected(failed("keychain " + text.error().description()));
  return decode(*text, path);
}

// Writes a new file beside the old one (0600, O_EXCL, O_NOFOLLOW), flushes it and renames it over.
std::expected<void, KeychainError> writeItems(const std::filesystem::path& folder, const std::filesystem::path& path,
                                              const Items& items) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [key, value] : items) list.push_back({{"service", key.first}, {"account", key.second}, {"value", value}});
  auto text = prettyJSON({{"format", kFormat}, {"items", list}});
  if (!text) return std::unexpected(failed("keychain file " + path.string() + ": " + text.error().description()));
  *text += "\n";
  static std::atomic<unsigned> counter = 0;
  const auto temporary =
      folder / (".keychain.json." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp");
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(failed("create " + temporary.string() + ": " + errnoText()));
  const auto fail = [&](const std::string& step) {
    const std::string message = step + " " + temporary.string() + ": " + errnoText();
    ::unlink(temporary.c_str());
    return std::unexpected(failed(message));
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail("chmod");  // whatever the umask did
  for (std::size_t done = 0; done < text->size();) {
    const ssize_t wrote = ::write(fd.get(), text->data() + done, text->size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd.get()) != 0) return fail("sync");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("rename");
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return {};
}

}  // namespace

FileKeychain::FileKeychain(std::filesystem::path folder)
    : folder_(std::move(folder)), path_(folder_ / "keychain.json") {}

std::expected<std::optional<std::string>, KeychainError> FileKeychain::get(std::string_view service,
                                                                          std::string_view account) {
  std::lock_guard guard(lock_);
  if (auto folder = ensurePrivateFolder(folder_); !folder) return std::unexpected(failed(folder.error().description()));
  auto items = readItems(path_);
  if (!items) return std::unexpected(items.error());
  auto found = items->find({std::string(service), std::string(account)});
  if (found == items->end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

std::expected<KeychainItems, KeychainError> FileKeychain::items(std::string_view service) {
  std::lock_guard guard(lock_);
  if (auto folder = ensurePrivateFolder(folder_); !folder) return std::unexpected(failed(folder.error().description()));
  auto items = readItems(path_);
  if (!items) return std::unexpected(items.error());
  KeychainItems found;
  for (const auto& [key, value] : *items) {
    if (key.first == service) found.emplace_back(key.second, value);
  }
  return found;
}

std::expected<std::vector<FileKeychain::StoredItem>, KeychainError> FileKeychain::everything() {
  std::lock_guard guard(lock_);
  if (auto folder = ensurePrivateFolder(folder_); !folder) return std::unexpected(failed(folder.error().description()));
  auto items = readItems(path_);
  if (!items) return std::unexpected(items.error());
  std::vector<StoredItem> found;
  for (const auto& [key, value] : *items) found.push_back({key.first, key.second, value});
  return found;
}

std::expected<void, KeychainError> FileKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard guard(lock_);
  if (auto folder = ensurePrivateFolder(folder_); !folder) return std::unexpected(failed(folder.error().description()));
  auto items = readItems(path_);
  if (!items) return std::unexpected(items.error());
  if (items->erase({std::string(service), std::string(account)}) == 0) return {};
  return writeItems(folder_, path_, *items);
}

std::expected<void, KeychainError> FileKeychain::set(std::string_view value, std::string_view service,
                                                     std::string_view account) {
  std::lock_guard guard(lock_);
  if (auto folder = ensurePrivateFolder(folder_); !folder) return std::unexpected(failed(folder.error().description()));
  auto items = readItems(path_);
  if (!items) return std::unexpected(items.error());
  (*items)[{std::string(service), std::string(account)}] = std::string(value);
  return writeItems(folder_, path_, *items);
}

}  // namespace tamsel::platform::keychain
