#include "player/client/jellyfin_dev_sessions.h"

#include <unistd.h>

#include <system_error>
#include <tuple>

#include "common/tamsel_identity.h"
#include "platform/base/private_files.h"
#include "platform/base/file.h"
#include "platform/os/json.h"
#include "platform/os/user_folders.h"
#include "platform/os/uuid.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::player {
namespace {

namespace fs = std::filesystem;

// The stored record; "token" is read from files of earlier builds and never written.
struct Saved {
  std::string server;
  std::string userId;
  std::optional<std::string> token;
  static constexpr auto fields() {
    return std::tuple{protocol::field("server", &Saved::server), protocol::field("userId", &Saved::userId),
                      protocol::field("token", &Saved::token)};
  }
};

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

std::string trimmed(std::string text) {
  const auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  return text.substr(start);
}

}  // namespace

fs::path JellyfinDevSessions::defaultDirectory() {
  auto data = platform::userDataFolder();
  return (data ? *data : fs::path(".")) / common::TamselIdentity::supportFolderName() / "dev";
}

std::optional<fs::path> JellyfinDevSessions::file(std::string_view host) const {
  if (host.empty() || host == "." || host == ".." || host.find('/') != std::string_view::npos ||
      host.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return folder_ / ("jellyfin-" + std::string(host) + ".json");
}

std::expected<JellyfinIdentity, JellyfinDevSessionsError> JellyfinDevSessions::identity() const {
  if (auto made = platform::makePrivateFolder(folder_); !made)
    return std::unexpected(JellyfinDevSessionsError{made.error().description()});
  const fs::path idFile = folder_ / "jellyfin-device-id";
  std::string deviceId;
  if (auto stored = platform::readFileBytes(idFile, platform::file_limits::small)) deviceId = trimmed(std::string(stored->begin(), stored->end()));
  if (deviceId.empty()) {
    deviceId = platform::Uuid::random().uuidString();
    if (auto written = platform::writePrivateFile(idFile, deviceId); !written) {
      return std::unexpected(JellyfinDevSessionsError{written.error().description()});
    }
  }
  return JellyfinIdentity{"Tamsel", hostName(), deviceId, "0.1-dev"};
}

std::expected<void, JellyfinDevSessionsError> JellyfinDevSessions::save(const JellyfinSession& session) const {
  const auto host = urlHost(session.client.server());
  const std::string hostText = host && !host->empty() ? *host : "server";
  auto text = platform::plainJSON(protocol::encode(Saved{session.client.server(), session.userId, std::nullopt}));
  if (!text) return std::unexpected(JellyfinDevSessionsError{text.error().description()});
  const auto path = file(hostText);
  std::error_code error;
  if (path && fs::is_directory(folder_, error)) (void)platform::writePrivateFile(*path, *text);
  (void)keychain_.set(session.token, tokenService, hostText);
  return {};
}

std::expected<std::optional<JellyfinSession>, JellyfinDevSessionsError> JellyfinDevSessions::load(std::string_view host) const {
  const auto path = file(host);
  if (!path) return std::optional<JellyfinSession>();
  auto bytes = platform::readFileBytes(*path, platform::file_limits::document);
  if (!bytes) return std::optional<JellyfinSession>();
  auto saved = protocol::decodeText<Saved>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!saved) return std::unexpected(JellyfinDevSessionsError{path->string() + ": " + saved.error().description()});
  if (!urlHost(saved->server)) return std::optional<JellyfinSession>();
  std::optional<std::string> token;
  if (auto kept = keychain_.get(tokenService, host); kept && *kept) token = **kept;
  if (!token) token = saved->token;
  if (!token) return std::optional<JellyfinSession>();
  auto identity = this->identity();
  if (!identity) return std::unexpected(identity.error());
  return std::optional<JellyfinSession>(JellyfinClient(saved->server, *identity, session_).resume(saved->userId, *token));
}

}  // namespace tamsel::player
