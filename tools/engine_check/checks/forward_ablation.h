#pragma once
// ForwardAblation: the switches of the decoder forward benchmark, a set held in one 64-bit integer. Each
// member skips one stage of a layer (the time saved is that stage's cost), swaps a stage for a cheaper
// or differently organised equivalent, or runs the production forward with a fused option forced on.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tamsel::engine {

struct ForwardAblation {
  int64_t rawValue = 0;

  static const ForwardAblation norms, qkv, qkNorm, ropeQ, writeKV, gather, ropeK, sdpa, oProj, mlp, maskCast,
      lmHead, scatterKV, noMask, offPath, combined, fused, verify, prod, resNorm, ringAttention;

  // (text name, member) in declaration order; the names are lower case ("ringattn" for ringAttention).
  static const std::array<std::pair<std::string_view, ForwardAblation>, 21> names;

  constexpr ForwardAblation() = default;
  constexpr explicit ForwardAblation(int64_t raw) : rawValue(raw) {}
  ForwardAblation(std::initializer_list<ForwardAblation> members);

  // A comma-separated list of text names; empty pieces are skipped, any other piece that is not a text
  // name (capitals, spaces) gives no value.
  static std::optional<ForwardAblation> parse(std::string_view text);
  // The members' text names joined by commas, in declaration order ("" for the empty set).
  std::string text() const;

  bool contains(ForwardAblation member) const { return (rawValue & member.rawValue) == member.rawValue; }
  bool isEmpty() const { return rawValue == 0; }
  bool isSubset(ForwardAblation of) const { return (rawValue & ~of.rawValue) == 0; }
  bool isDisjoint(ForwardAblation with) const { return (rawValue & with.rawValue) == 0; }
  ForwardAblation united(ForwardAblation other) const { return ForwardAblation(rawValue | other.rawValue); }
  ForwardAblation intersection(ForwardAblation other) const { return ForwardAblation(rawValue & other.rawValue); }
  ForwardAblation symmetricDifference(ForwardAblation other) const {
    return ForwardAblation(rawValue ^ other.rawValue);
  }
  void insert(ForwardAblation member) { rawValue |= member.rawValue; }
  void remove(ForwardAblation member) { rawValue &= ~member.rawValue; }

  friend bool operator==(ForwardAblation, ForwardAblation) = default;
};

}  // namespace tamsel::engine
