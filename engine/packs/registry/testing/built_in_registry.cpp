#include "engine/packs/registry/testing/built_in_registry.h"

namespace tamsel::engine::MLXPackStore {
namespace detail {
// Defined beside the values it replaces (pack_registry.cpp); declared only here, for tests.
void replaceBuiltIn(std::string origin, std::vector<uint8_t> publicKey);
}  // namespace detail

void testing::useBuiltInRegistry(std::string origin, std::vector<uint8_t> publicKey) {
  detail::replaceBuiltIn(std::move(origin), std::move(publicKey));
}

}  // namespace tamsel::engine::MLXPackStore
