#include "engine/packs/registry/registry_sequence.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "engine/packs/registry/pack_registry.h"
#include "platform/os/base64.h"
#include "platform/os/json.h"
#include "platform/os/unique_fd.h"
#include "platform/os/user_folders.h"

namespace tamsel::engine::MLXPackStore {

namespace {

constexpr std::string_view stateFile = "registry-sequence.json";
constexpr std::string_view lockFile = "registry-sequence.lock";

struct Accepted {
  uint64_t sequence = 0;
  std::string sha256;
};

// What the file says for the key and channel; nothing for a missing or unreadable file or entry.
std::optional<Accepted> accepted(const nlohmann::json& state, const std::string& key, std::string_view channel) {
  if (!state.is_object()) return std::nullopt;
  const auto byKey = state.find(key);
  if (byKey == state.end() || !byKey->is_object()) return std::nullopt;
  const auto entry = byKey->find(std::string(channel));
  if (entry == byKey->end() || !entry->is_object()) return std::nullopt;
  const auto sequence = entry->find("sequence");
  const auto sha = entry->find("sha256");
  if (sequence == entry->end() || !sequence->is_number_unsigned() || sha == entry->end() || !sha->is_string())
    return std::nullopt;
  return Accepted{sequence->get<uint64_t>(), sha->get<std::string>()};
}

void notKept(const std::string& why) { log("PACK: registry sequence not kept: " + why); }

}  // namespace

std::expected<void, Error> acceptSequenceIn(const std::filesystem::path& folder, std::span<const uint8_t> key,
                                            std::string_view channel, uint64_t sequence,
                                            std::string_view payloadSHA256) {
  const auto lockPath = folder / lockFile;
  platform::UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) {
    notKept(lockPath.string() + ": " + std::strerror(errno));
    return {};
  }
  nlohmann::json state = nlohmann::json::object();
  if (auto text = platform::readFileText(folder / stateFile, platform::file_limits::small)) {
    if (auto parsed = platform::parseJSON(*text); parsed && parsed->is_object()) state = std::move(*parsed);
  }
  const std::string keyText = platform::base64Encode(key);
  const auto before = accepted(state, keyText, channel);
  if (before) {
    if (sequence < before->sequence)
      return std::unexpected(Failure::registry("the registry's sequence " + std::to_string(sequence) + " is older than " +
                                               std::to_string(before->sequence) + " already accepted"));
    if (sequence == before->sequence && sequence >= 1 && payloadSHA256 != before->sha256)
      return std::unexpected(Failure::registry("the registry's sequence " + std::to_string(sequence) +
                                               " was accepted before with other contents"));
    if (sequence == before->sequence) return {};
  }
  if (!state[keyText].is_object()) state[keyText] = nlohmann::json::object();
  state[keyText][std::string(channel)] = {{"sequence", sequence}, {"sha256", std::string(payloadSHA256)}};
  const auto written = platform::writeFileAtomically(folder / stateFile, platform::prettyJSON(state).value(), 0600);
  if (!written) notKept(written.error().description());
  return {};
}

std::expected<void, Error> acceptSequence(std::span<const uint8_t> key, std::string_view channel, uint64_t sequence,
                                          std::string_view payloadSHA256) {
  auto folder = platform::userStateFolder();
  if (!folder) {
    notKept(folder.error().description());
    return {};
  }
  return acceptSequenceIn(*folder, key, channel, sequence, payloadSHA256);
}

}  // namespace tamsel::engine::MLXPackStore
