// ForcedAligner: the rules around the model pass (word units, input level, encoder row count, stamp repair).
#include <algorithm>
#include <cmath>

#include "engine/offline/forced_aligner.h"
#include "engine/offline/text_characters.h"

namespace tamsel::engine {
namespace {

bool isSeparator(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::vector<std::string> ForcedAligner::words(std::string_view text) {
  std::vector<std::string> out;
  std::string pending;
  auto emit = [&] {
    if (!pending.empty()) out.push_back(std::move(pending));
    pending.clear();
  };
  for (const TextCharacter& character : textCharacters(text)) {
    if (std::ranges::all_of(character.scalars, isSeparator)) {
      emit();  // the end of a piece
      continue;
    }
    for (char32_t c : character.scalars) {
      if (!isKeptScalar(c)) continue;
      if (isHanScalar(c)) {
        emit();
        appendUTF8(pending, c);
        emit();
      } else {
        appendUTF8(pending, c);
      }
    }
  }
  emit();
  return out;
}

std::vector<float> ForcedAligner::rangeNormalized(std::span<const float> samples) {
  std::vector<float> out(samples.begin(), samples.end());
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  if (peak <= 1.0f) return out;
  for (float& s : out) s = std::clamp(s / peak, -1.0f, 1.0f);
  return out;
}

int64_t ForcedAligner::audioRows(int64_t melFrames) {
  const int64_t q = floorDiv(melFrames, 100), r = melFrames - 100 * q;
  return 13 * q + floorDiv(floorDiv(floorDiv(r - 1, 2), 2), 2) + 1;
}

std::vector<int32_t> ForcedAligner::fixTimestamps(std::span<const int32_t> v) {
  const size_t n = v.size();
  if (n == 0) return {};
  // Earliest longest non-decreasing subsequence (quadratic, as the stamp lists are two per word).
  std::vector<size_t> length(n, 1);
  std::vector<std::ptrdiff_t> parent(n, -1);
  for (size_t i = 1; i < n; ++i)
    for (size_t j = 0; j < i; ++j)
      if (v[j] <= v[i] && length[j] + 1 > length[i]) {
        length[i] = length[j] + 1;
        parent[i] = std::ptrdiff_t(j);
      }
  std::vector<bool> normal(n, false);
  for (auto k = std::ptrdiff_t(std::ranges::max_element(length) - length.begin()); k >= 0; k = parent[size_t(k)])
    normal[size_t(k)] = true;

  std::vector<double> result(v.begin(), v.end());
  for (size_t i = 0; i < n;) {
    if (normal[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && !normal[j]) ++j;
    const bool hasLeft = i > 0, hasRight = j < n;
    const double left = hasLeft ? result[i - 1] : 0, right = hasRight ? double(v[j]) : 0;
    const size_t count = j - i;
    for (size_t k = i; k < j; ++k) {
      if (hasLeft && hasRight) {
        if (count > 2)
          result[k] = left + (right - left) / double(count + 1) * double(k - i + 1);
        else
          result[k] = (j - k) < (k - i + 1) ? right : left;
      } else if (hasLeft || hasRight) {
        result[k] = hasLeft ? left : right;
      }
    }
    i = j;
  }
  std::vector<int32_t> out;
  out.reserve(n);
  for (double value : result) out.push_back(int32_t(std::trunc(value)));
  return out;
}

}  // namespace tamsel::engine
