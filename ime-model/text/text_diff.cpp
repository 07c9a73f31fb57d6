#include "ime-model/text/text_diff.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "ime-model/text/unicode_text.h"
#include "platform/base/check.h"

// GCC 12 reports the move of a freshly built op into its variant as "may be used uninitialized"
// (a known false positive of its variant analysis at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tamsel::ime_model::TextDiff {
namespace {

// Characters and tokens compare by canonical equivalence: compare their NFC forms, computed once per call.
std::vector<std::string> comparisonKeys(const std::vector<std::string>& items) {
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const auto& item : items) keys.push_back(unicode::nfc(item));
  return keys;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += part;
  return out;
}

// Whether whole starts with prefix, character by character.
bool startsWith(const Characters& whole, const Characters& prefix) {
  if (prefix.size() > whole.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!unicode::canonicallyEqual(whole[i], prefix[i])) return false;
  }
  return true;
}

std::int64_t levenshtein(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::int64_t> previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<std::int64_t>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = static_cast<std::int64_t>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      current[j] = a[i - 1] == b[j - 1]
                       ? previous[j - 1]
                       : 1 + std::min({previous[j - 1], previous[j], current[j - 1]});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

}  // namespace

RandomIndex systemRandomIndex() {
  return [](std::size_t count) {
    TAMSEL_CHECK(count >= 1, "RandomIndex: no choice among zero");
    thread_local std::random_device device;
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(device);
  };
}

Characters characters(std::string_view text) {
  auto views = unicode::graphemes(text);
  return Characters(views.begin(), views.end());
}

bool isTrailingSentencePunctuation(std::string_view character) {
  static constexpr std::array<std::string_view, 6> marks{".", ",", ";", ":", "!", "?"};
  return std::find(marks.begin(), marks.end(), character) != marks.end();
}

std::string stripTrailingSentencePunctuation(std::string_view text) {
  auto views = unicode::graphemes(text);
  std::size_t keep = views.size();
  while (keep > 0 && (unicode::isWhitespace(views[keep - 1]) || isTrailingSentencePunctuation(views[keep - 1]))) {
    --keep;
  }
  if (keep == 0) return {};
  const std::string_view& last = views[keep - 1];
  return std::string(text.substr(0, static_cast<std::size_t>(last.data() + last.size() - text.data())));
}

Tokens tokenize(std::string_view text) {
  Tokens tokens;
  std::size_t start = 0;
  bool runIsWhitespace = false;
  bool first = true;
  std::size_t offset = 0;
  for (std::string_view character : unicode::graphemes(text)) {
    bool whitespace = unicode::isWhitespace(character);
    if (!first && whitespace != runIsWhitespace) {
      tokens.emplace_back(text.substr(start, offset - start));
      start = offset;
    }
    runIsWhitespace = whitespace;
    first = false;
    offset += character.size();
  }
  if (offset > start) tokens.emplace_back(text.substr(start, offset - start));
  return tokens;
}

std::vector<EditOp> editOps(const Characters& from, const Characters& to) {
  const std::size_t n = from.size(), m = to.size();
  std::vector<EditOp> ops;
  if (n == 0 && m == 0) return ops;
  if (n == 0) {
    for (std::size_t k = m; k-- > 0;) {
      ops.push_back(EditOp::Insert{0, static_cast<std::int64_t>(k), to[k]});
    }
    return ops;
  }
  if (m == 0) {
    for (std::size_t k = n; k-- > 0;) ops.push_back(EditOp::Delete{static_cast<std::int64_t>(k)});
    return ops;
  }
  const auto a = comparisonKeys(from), b = comparisonKeys(to);
  const std::size_t width = m + 1;
  std::vector<std::int64_t> table((n + 1) * width);
  auto at = [&](std::size_t i, std::size_t j) -> std::int64_t& { return table[i * width + j]; };
  for (std::size_t i = 0; i <= n; ++i) at(i, 0) = static_cast<std::int64_t>(i);
  for (std::size_t j = 0; j <= m; ++j) at(0, j) = static_cast<std::int64_t>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      at(i, j) = a[i - 1] == b[j - 1] ? at(i - 1, j - 1)
                                      : 1 + std::min({at(i - 1, j - 1), at(i - 1, j), at(i, j - 1)});
    }
  }
  std::size_t i = n, j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
      --i, --j;
    } else if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + 1) {
      ops.push_back(EditOp::Replace{static_cast<std::int64_t>(i - 1), to[j - 1]});
      --i, --j;
    } else if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
      ops.push_back(EditOp::Delete{static_cast<std::int64_t>(i - 1)});
      --i;
    } else {
      ops.push_back(EditOp::Insert{static_cast<std::int64_t>(i), static_cast<std::int64_t>(j - 1), to[j - 1]});
      --j;
    }
  }
  return ops;
}

std::string applyEditOp(const EditOp& op, std::string_view text) {
  Characters chars = characters(text);
  const auto count = static_cast<std::int64_t>(chars.size());
  if (const auto* replace = std::get_if<EditOp::Replace>(&op.value)) {
    if (replace->index < 0 || replace->index >= count) return std::string(text);
    chars[static_cast<std::size_t>(replace->index)] = replace->character;
  } else if (const auto* insert = std::get_if<EditOp::Insert>(&op.value)) {
    if (insert->currentIndex < 0 || insert->currentIndex > count) return std::string(text);
    chars.insert(chars.begin() + insert->currentIndex, insert->character);
  } else {
    const auto& erase = std::get<EditOp::Delete>(op.value);
    if (erase.index < 0 || erase.index >= count) return std::string(text);
    chars.erase(chars.begin() + erase.index);
  }
  return joined(chars);
}

std::string advanceTokenOneStep(std::string_view from, std::string_view towards, const RandomIndex& random) {
  const Characters f = characters(from), t = characters(towards);
  if (f.size() < t.size() && startsWith(t, f)) return std::string(from) + t[f.size()];
  const auto ops = editOps(f, t);
  if (ops.empty()) return std::string(from);
  const EditOp* leftmostInsert = nullptr;
  for (const auto& op : ops) {
    const auto* insert = std::get_if<EditOp::Insert>(&op.value);
    if (insert && (!leftmostInsert || insert->targetIndex < std::get<EditOp::Insert>(leftmostInsert->value).targetIndex)) {
      leftmostInsert = &op;
    }
  }
  if (leftmostInsert) return applyEditOp(*leftmostInsert, from);
  return applyEditOp(ops[random(ops.size())], from);
}

std::int64_t charEditDistance(std::string_view a, std::string_view b) {
  // The script holds exactly the Levenshtein distance of ops, so the distance alone is enough.
  return levenshtein(comparisonKeys(characters(a)), comparisonKeys(characters(b)));
}

bool shouldAtomicSwap(std::string_view from, std::string_view to) {
  const Characters a = characters(from), b = characters(to);
  if (startsWith(a, b) || startsWith(b, a)) return false;
  const auto larger = static_cast<std::int64_t>(std::max(a.size(), b.size()));
  if (larger <= 0) return false;
  return 2 * levenshtein(comparisonKeys(a), comparisonKeys(b)) > larger;
}

std::vector<WordOp> wordOps(const Tokens& from, const Tokens& to) {
  std::vector<WordOp> ops;
  if (from.empty() && to.empty()) return ops;
  const auto a = comparisonKeys(from), b = comparisonKeys(to);
  const std::size_t smaller = std::min(a.size(), b.size());
  std::size_t p = 0;
  while (p < smaller && a[p] == b[p]) ++p;
  std::size_t s = 0;
  while (s < smaller - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  const std::size_t na = a.size() - p - s, nb = b.size() - p - s;
  const auto offset = static_cast<std::int64_t>(p);

  if (na > 0 && nb > 0) {
    std::vector<std::int64_t> lenA(na), lenB(nb);
    for (std::size_t k = 0; k < na; ++k) lenA[k] = static_cast<std::int64_t>(unicode::graphemeCount(from[p + k]));
    for (std::size_t l = 0; l < nb; ++l) lenB[l] = static_cast<std::int64_t>(unicode::graphemeCount(to[p + l]));
    const std::size_t width = nb + 1;
    std::vector<std::int64_t> weights((na + 1) * width), substitution((na + 1) * width, 0);
    auto w = [&](std::size_t k, std::size_t l) -> std::int64_t& { return weights[k * width + l]; };
    auto sub = [&](std::size_t k, std::size_t l) -> std::int64_t& { return substitution[k * width + l]; };
    auto equal = [&](std::size_t k, std::size_t l) { return a[p + k - 1] == b[p + l - 1]; };
    w(0, 0) = 0;
    for (std::size_t k = 1; k <= na; ++k) w(k, 0) = w(k - 1, 0) + lenA[k - 1];
    for (std::size_t l = 1; l <= nb; ++l) w(0, l) = w(0, l - 1) + lenB[l - 1];
    for (std::size_t k = 1; k <= na; ++k) {
      for (std::size_t l = 1; l <= nb; ++l) {
        if (equal(k, l)) {
          w(k, l) = w(k - 1, l - 1);
          continue;
        }
        sub(k, l) = charEditDistance(from[p + k - 1], to[p + l - 1]);
        w(k, l) = std::min({w(k, l - 1) + lenB[l - 1], w(k - 1, l) + lenA[k - 1], w(k - 1, l - 1) + sub(k, l)});
      }
    }
    std::size_t k = na, l = nb;
    while (k > 0 || l > 0) {
      if (k > 0 && l > 0 && equal(k, l)) {
        --k, --l;
      } else if (k > 0 && l > 0 && w(k, l) == w(k - 1, l - 1) + sub(k, l)) {
        ops.push_back(WordOp::ReplaceWord{static_cast<std::int64_t>(k - 1) + offset, to[p + l - 1]});
        --k, --l;
      } else if (k > 0 && w(k, l) == w(k - 1, l) + lenA[k - 1]) {
        ops.push_back(WordOp::DeleteWord{static_cast<std::int64_t>(k - 1) + offset});
        --k;
      } else {
        ops.push_back(WordOp::InsertWord{static_cast<std::int64_t>(k) + offset,
                                         static_cast<std::int64_t>(l - 1) + offset, to[p + l - 1]});
        --l;
      }
    }
  } else if (na > 0) {
    for (std::size_t k = na; k-- > 0;) ops.push_back(WordOp::DeleteWord{static_cast<std::int64_t>(k) + offset});
  } else if (nb > 0) {
    for (std::size_t l = nb; l-- > 0;) {
      ops.push_back(WordOp::InsertWord{offset, static_cast<std::int64_t>(l) + offset, to[p + l]});
    }
  }
  return ops;
}

Tokens applyWordOp(const WordOp& op, const Tokens& tokens, const RandomIndex& random) {
  const auto count = static_cast<std::int64_t>(tokens.size());
  Tokens out = tokens;
  if (const auto* insert = std::get_if<WordOp::InsertWord>(&op.value)) {
    if (insert->tokenIndex < 0 || insert->tokenIndex > count) return out;
    out.insert(out.begin() + insert->tokenIndex, advanceTokenOneStep("", insert->token, random));
  } else if (const auto* erase = std::get_if<WordOp::DeleteWord>(&op.value)) {
    if (erase->tokenIndex < 0 || erase->tokenIndex >= count) return out;
    out.erase(out.begin() + erase->tokenIndex);
  } else {
    const auto& replace = std::get<WordOp::ReplaceWord>(op.value);
    if (replace.tokenIndex < 0 || replace.tokenIndex >= count) return out;
    std::string& current = out[static_cast<std::size_t>(replace.tokenIndex)];
    current = shouldAtomicSwap(current, replace.newToken) ? replace.newToken
                                                          : advanceTokenOneStep(current, replace.newToken, random);
  }
  return out;
}

std::int64_t atomicStepCount(const Tokens& from, const Tokens& to) {
  std::int64_t steps = 0;
  for (const auto& op : wordOps(from, to)) {
    if (const auto* insert = std::get_if<WordOp::InsertWord>(&op.value)) {
      steps += std::max<std::int64_t>(static_cast<std::int64_t>(unicode::graphemeCount(insert->token)), 1);
    } else if (std::holds_alternative<WordOp::DeleteWord>(op.value)) {
      steps += 1;
    } else {
      const auto& replace = std::get<WordOp::ReplaceWord>(op.value);
      const std::string& current = from[static_cast<std::size_t>(replace.tokenIndex)];
      steps += shouldAtomicSwap(current, replace.newToken) ? 1 : charEditDistance(current, replace.newToken);
    }
  }
  return steps;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  if (prefix.empty() || text == prefix) return true;
  return startsWith(characters(text), characters(prefix));
}

bool tokensEqual(const Tokens& a, const Tokens& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!unicode::canonicallyEqual(a[i], b[i])) return false;
  }
  return true;
}

std::optional<Tokens> applyOneAtomicStep(const Tokens& tokens, const Tokens& target, const RandomIndex& random) {
  if (tokensEqual(tokens, target)) return std::nullopt;
  const auto ops = wordOps(tokens, target);
  if (ops.empty()) return std::nullopt;
  return applyWordOp(ops.back(), tokens, random);
}

std::int64_t morphPresentationStepBudget(std::int64_t pendingSteps, double millisecondsSinceTargetUpdate,
                                         double frameIntervalMs, double steadyOpsPerSecond, bool snap,
                                         bool finalizing) {
  if (pendingSteps < 1) return 0;
  if (snap || finalizing) return pendingSteps;
  const double pending = static_cast<double>(pendingSteps);
  // Compared as doubles first, so that a huge product never overflows the integer.
  const double base = std::max(std::ceil(std::max(steadyOpsPerSecond, 1.0) * std::max(frameIntervalMs, 1.0) / 1000.0), 1.0);
  const bool stillForAQuarterSecond = millisecondsSinceTargetUpdate >= 250;  // false for NaN
  if (!stillForAQuarterSecond) return base >= pending ? pendingSteps : static_cast<std::int64_t>(base);
  const double quarter = std::min(std::ceil(pending / 4.0), 12.0);
  const double steps = std::max(base, quarter);
  return steps >= pending ? pendingSteps : static_cast<std::int64_t>(steps);
}

}  // namespace tamsel::ime_model::TextDiff
