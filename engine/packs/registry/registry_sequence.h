#pragma once
// No downgrade on the signed road: per public key and channel, the highest registry "sequence"
// accepted and the SHA-256 of that payload, in one small JSON file in the user's state folder
// ("registry-sequence.json", written atomically, changed under an flock of "registry-sequence.lock").
// A missing or unreadable file counts as nothing accepted. Sequence 0 (a registry that carries none)
// is never refused, so such a registry is taken in every version.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "engine/packs/registry/pack_store_error.h"

namespace tamsel::engine::MLXPackStore {

// Refuses with registry "the registry's sequence N is older than M already accepted", or, for an equal
// sequence of 1 or more whose payload differs, "the registry's sequence N was accepted before with
// other contents"; otherwise records a higher sequence and returns. Call it after every other check of
// the registry passed. A state folder that cannot be had or written is logged and does not refuse.
std::expected<void, Error> acceptSequence(std::span<const uint8_t> key, std::string_view channel, uint64_t sequence,
                                          std::string_view payloadSHA256);
// The same in the given folder.
std::expected<void, Error> acceptSequenceIn(const std::filesystem::path& folder, std::span<const uint8_t> key,
                                            std::string_view channel, uint64_t sequence,
                                            std::string_view payloadSHA256);

}  // namespace tamsel::engine::MLXPackStore
