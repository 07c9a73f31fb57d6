#pragma once
// Test support: points the built-in signed road at a test server and a test key, so that tests run
// the signed registry exactly as the program does. Call it before the first lookup of the process.
#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::engine::MLXPackStore::testing {

// `origin` is "https://host:port"; the built-in paths are appended to it. registryURL() is reset to
// the new signed address.
void useBuiltInRegistry(std::string origin, std::vector<uint8_t> publicKey);

}  // namespace tamsel::engine::MLXPackStore::testing
