#include "engine/packs/aligned_safetensors.h"

#include <new>
#include <type_traits>

#include "platform/base/file.h"
#include "platform/base/safetensors_header.h"

namespace tamsel::engine::AlignedSafetensors {

static_assert(std::is_same_v<Header, nlohmann::json::object_t>, "Header is the parser's own object type");
static_assert(headerLengthLimit == platform::safetensorsHeaderLimit);

std::optional<Header> header(const std::filesystem::path& path) {
  try {
    // The map reads no page past the header: only the header's bytes are touched.
    auto file = platform::MappedFile::open(path);
    if (!file) return std::nullopt;
    auto parsed = platform::parseSafetensorsHeader(file->bytes());
    if (!parsed) return std::nullopt;
    return std::move(parsed->object.get_ref<nlohmann::json::object_t&>());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace tamsel::engine::AlignedSafetensors
