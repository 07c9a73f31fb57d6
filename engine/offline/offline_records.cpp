#include "engine/offline/offline_records.h"

#include <algorithm>
#include <cctype>

#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

std::string lowercased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

int64_t checkedSum(int64_t a, int64_t b) {
  int64_t sum = 0;
  TAMSEL_CHECK(!__builtin_add_overflow(a, b, &sum), "ASRWork counter overflow");
  return sum;
}

}  // namespace

std::optional<CaptionLanguage> CaptionLanguage::parsing(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) text = {};
  else text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  const std::string wanted = lowercased(text);
  for (const auto& entry : supported)
    if (lowercased(entry.name) == wanted || entry.code == wanted) return CaptionLanguage{std::string(entry.name)};
  return std::nullopt;
}

std::string CaptionLanguage::code() const {
  for (const auto& entry : supported)
    if (entry.name == name) return std::string(entry.code);
  return lowercased(name);
}

bool CaptionLanguage::isCJK() const { return name == "Chinese" || name == "Cantonese" || name == "Japanese"; }

ASRWork ASRWork::operator+(const ASRWork& other) const {
  return {encoderSeconds + other.encoderSeconds,
          prefillSeconds + other.prefillSeconds,
          decodeSeconds + other.decodeSeconds,
          audioSeconds + other.audioSeconds,
          checkedSum(prefillRows, other.prefillRows),
          checkedSum(decodeSteps, other.decodeSteps),
          checkedSum(generatedTokens, other.generatedTokens),
          checkedSum(batches, other.batches)};
}

}  // namespace tamsel::engine
