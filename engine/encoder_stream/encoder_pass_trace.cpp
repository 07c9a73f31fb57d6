#include "engine/encoder_stream/encoder_pass_trace.h"

#include <bit>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/base/json_number.h"

namespace tamsel::engine {

nlohmann::json EncoderFreezeEvent::toJSON() const {
  nlohmann::json json{{"chunk", chunk}};
  if (slot) json["slot"] = *slot;
  if (evicted) json["evicted"] = *evicted;
  return json;
}

std::string EncoderPassTrace::ChunkInput::digestOf(const mx::array& block) {
  static_assert(std::endian::native == std::endian::little, "the digest reads float32 bytes little-endian");
  const std::vector<float> values = mx::astype(block, mx::float32).to_vector<float>();
  uint64_t hash = 0xcbf29ce484222325ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
  for (size_t i = 0; i < values.size() * sizeof(float); ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  char text[17];
  const auto written = std::to_chars(text, text + sizeof text, hash, 16);
  return std::string(text, written.ptr);
}

nlohmann::json EncoderPassTrace::ChunkInput::toJSON() const {
  return {{"chunk", chunk}, {"frames", frames}, {"digest", digest}};
}

namespace {

template <class T>
nlohmann::json list(const std::vector<T>& items) {
  nlohmann::json out = nlohmann::json::array();
  for (const T& item : items) out.push_back(item.toJSON());
  return out;
}

}  // namespace

nlohmann::json EncoderPassTrace::toJSON() const {
  nlohmann::json json{
      {"pass", pass},
      {"final", final},
      {"policy", policy},
      {"melFrames", melFrames},
      {"floor", platform::jsonNumber(floor)},
      {"newestChunk", newestChunk},
      {"newestFrames", newestFrames},
      {"computed", list(computed)},
      {"frozen", list(frozen)},
      {"settledBefore", settledBefore},
      {"settledAfter", settledAfter},
      {"freezes", list(freezes)},
      {"handStartRow", handStartRow},
      {"handEndRow", handEndRow},
      {"replacedRows", replacedRows},
      {"encoderSeconds", platform::jsonNumber(encoderSeconds)},
  };
  if (frontendSeconds) json["frontendSeconds"] = platform::jsonNumber(*frontendSeconds);
  if (referenceMaxAbs) json["referenceMaxAbs"] = platform::jsonNumber(*referenceMaxAbs);
  return json;
}

}  // namespace tamsel::engine
