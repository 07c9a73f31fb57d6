#include "engine/captions/caption_records.h"

#include <algorithm>

#include "protocol/wire/json_coding.h"

namespace tamsel::engine {

std::expected<std::vector<float>, CaptionError> PCMBuffer::samples(int64_t begin, int64_t end) const {
  const int64_t size = count();
  const int64_t first = std::clamp<int64_t>(begin, 0, size);
  const int64_t last = std::clamp<int64_t>(end, 0, size);
  if (first == 0 && last == size) return pcm;
  if (last <= first) return std::vector<float>{};
  return std::vector<float>(pcm.begin() + first, pcm.begin() + last);
}

nlohmann::json CaptionerStats::toJSON() const {
  nlohmann::json works = nlohmann::json::object();
  for (const auto& [key, work] : translation) works[key] = protocol::encode(work);
  return {{"mediaSeconds", mediaSeconds},   {"speechSeconds", speechSeconds},    {"segments", segments},
          {"readSeconds", readSeconds},     {"vadSeconds", vadSeconds},          {"asr", protocol::encode(asr)},
          {"timingSeconds", timingSeconds}, {"cueSeconds", cueSeconds},          {"translation", works},
          {"wallSeconds", wallSeconds},     {"gateWaitSeconds", gateWaitSeconds}};
}

CaptionerStats CaptionerStats::fromJSON(const protocol::JSONValue& value) {
  value.object();
  CaptionerStats stats;
  auto read = [&]<class T>(CodingKeys key, T& into) {
    if (auto found = value.getOptional<T>(protocol::name(key))) into = std::move(*found);
  };
  read(CodingKeys::mediaSeconds, stats.mediaSeconds);
  read(CodingKeys::speechSeconds, stats.speechSeconds);
  read(CodingKeys::segments, stats.segments);
  read(CodingKeys::readSeconds, stats.readSeconds);
  read(CodingKeys::vadSeconds, stats.vadSeconds);
  read(CodingKeys::asr, stats.asr);
  read(CodingKeys::timingSeconds, stats.timingSeconds);
  read(CodingKeys::cueSeconds, stats.cueSeconds);
  if (auto works = value.optionalAt(protocol::name(CodingKeys::translation))) {
    for (const auto& [key, unused] : works->object()) stats.translation[key] = works->get<TranslationWork>(key);
  }
  read(CodingKeys::wallSeconds, stats.wallSeconds);
  read(CodingKeys::gateWaitSeconds, stats.gateWaitSeconds);
  return stats;
}

}  // namespace tamsel::engine
