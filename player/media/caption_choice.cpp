#include "player/media/caption_choice.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

namespace tamsel::player {
namespace {

using nlohmann::json;
template <class T>
using Read = std::expected<T, CaptionCodingError>;

CaptionCodingError missing(std::string_view key) { return {"No value associated with key \"" + std::string(key) + "\"."}; }
CaptionCodingError mistyped(std::string_view key, std::string_view type) {
  return {"Expected " + std::string(type) + " for key \"" + std::string(key) + "\"."};
}

// The member `key` of an object, or nothing when it is missing or null.
const json* member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

Read<const json*> required(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value) return std::unexpected(missing(key));
  return value;
}

Read<int> integer(const json& object, std::string_view key) {
  auto value = required(object, key);
  if (!value) return std::unexpected(value.error());
  const json& v = **value;
  if (!v.is_number_integer()) return std::unexpected(mistyped(key, "an integer"));
  if (v.is_number_unsigned() ? v.get<std::uint64_t>() > std::numeric_limits<int>::max()
                             : (v.get<std::int64_t>() < std::numeric_limits<int>::min() ||
                                v.get<std::int64_t>() > std::numeric_limits<int>::max())) {
    return std::unexpected(mistyped(key, "an integer that fits"));
  }
  return v.get<int>();
}

Read<std::string> text(const json& object, std::string_view key) {
  auto value = required(object, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(mistyped(key, "a string"));
  return (*value)->get<std::string>();
}

Read<engine::CaptionLanguage> language(const json& object, std::string_view key) {
  auto value = required(object, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_object()) return std::unexpected(mistyped(key, "an object"));
  auto name = text(**value, "name");
  if (!name) return std::unexpected(name.error());
  return engine::CaptionLanguage{*name};
}

json languageJSON(const engine::CaptionLanguage& language) { return {{"name", language.name}}; }

// The one case member of an enumeration's object, with its payload object.
template <std::size_t N>
Read<std::pair<std::size_t, const json*>> caseOf(const json& object, const std::array<std::string_view, N>& cases) {
  if (!object.is_object()) return std::unexpected(CaptionCodingError{"Expected an object."});
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < N; ++i) {
    if (!object.contains(cases[i])) continue;
    if (found) return std::unexpected(CaptionCodingError{"Invalid number of keys found, expected one."});
    found = i;
  }
  if (!found) return std::unexpected(CaptionCodingError{"Invalid number of keys found, expected one."});
  const json& payload = object.at(cases[*found]);
  if (!payload.is_object()) return std::unexpected(mistyped(cases[*found], "an object"));
  return std::pair{*found, &payload};
}

constexpr std::array<std::string_view, 4> kChoiceCases{"source", "translation", "dub", "layered"};
constexpr std::array<std::string_view, 3> kSecondaryCases{"none", "translation", "track"};

}  // namespace

json toJSON(const CaptionTrackRef& ref) {
  json out{{"track", ref.track}};
  if (ref.language) out["language"] = *ref.language;
  return out;
}

json toJSON(const CaptionSecondary& secondary) {
  return std::visit(
      [](const auto& c) -> json {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, CaptionSecondary::None>) {
          return {{"none", json::object()}};
        } else if constexpr (std::is_same_v<T, CaptionSecondary::Translation>) {
          return {{"translation", {{"_0", languageJSON(c.language)}}}};
        } else {
          return {{"track", {{"_0", toJSON(c.ref)}}}};
        }
      },
      secondary.value);
}

json toJSON(const CaptionChoice& choice) {
  return std::visit(
      [](const auto& c) -> json {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, CaptionChoice::Source>) {
          return {{"source", json::object()}};
        } else if constexpr (std::is_same_v<T, CaptionChoice::Translation>) {
          return {{"translation", {{"_0", languageJSON(c.language)}, {"dual", c.dual}}}};
        } else if constexpr (std::is_same_v<T, CaptionChoice::Dub>) {
          return {{"dub", {{"track", c.track}, {"language", c.language}}}};
        } else {
          json payload{{"secondary", toJSON(c.secondary)}};
          if (c.primary) payload["primary"] = toJSON(*c.primary);
          return {{"layered", payload}};
        }
      },
      choice.value);
}

Read<CaptionTrackRef> captionTrackRefFromJSON(const json& object) {
  if (!object.is_object()) return std::unexpected(CaptionCodingError{"Expected an object."});
  auto track = integer(object, "track");
  if (!track) return std::unexpected(track.error());
  CaptionTrackRef ref{*track, std::nullopt};
  if (const json* language = member(object, "language")) {
    if (!language->is_string()) return std::unexpected(mistyped("language", "a string"));
    ref.language = language->get<std::string>();
  }
  return ref;
}

Read<CaptionSecondary> captionSecondaryFromJSON(const json& object) {
  auto found = caseOf(object, kSecondaryCases);
  if (!found) return std::unexpected(found.error());
  const json& payload = *found->second;
  switch (found->first) {
    case 0:
      return CaptionSecondary{CaptionSecondary::None{}};
    case 1: {
      auto language = player::language(payload, "_0");
      if (!language) return std::unexpected(language.error());
      return CaptionSecondary{CaptionSecondary::Translation{*language}};
    }
    default: {
      auto ref = required(payload, "_0");
      if (!ref) return std::unexpected(ref.error());
      auto track = captionTrackRefFromJSON(**ref);
      if (!track) return std::unexpected(track.error());
      return CaptionSecondary{CaptionSecondary::Track{*track}};
    }
  }
}

Read<CaptionChoice> captionChoiceFromJSON(const json& object) {
  auto found = caseOf(object, kChoiceCases);
  if (!found) return std::unexpected(found.error());
  const json& payload = *found->second;
  switch (found->first) {
    case 0:
      return CaptionChoice{CaptionChoice::Source{}};
    case 1: {
      auto language = player::language(payload, "_0");
      if (!language) return std::unexpected(language.error());
      auto dual = required(payload, "dual");
      if (!dual) return std::unexpected(dual.error());
      if (!(*dual)->is_boolean()) return std::unexpected(mistyped("dual", "a boolean"));
      return CaptionChoice{CaptionChoice::Translation{*language, (*dual)->get<bool>()}};
    }
    case 2: {
      auto track = integer(payload, "track");
      if (!track) return std::unexpected(track.error());
      auto language = text(payload, "language");
      if (!language) return std::unexpected(language.error());
      return CaptionChoice{CaptionChoice::Dub{*track, *language}};
    }
    default: {
      CaptionChoice::Layered layered;
      if (const json* primary = member(payload, "primary")) {
        auto ref = captionTrackRefFromJSON(*primary);
        if (!ref) return std::unexpected(ref.error());
        layered.primary = *ref;
      }
      auto secondary = required(payload, "secondary");
      if (!secondary) return std::unexpected(secondary.error());
      auto read = captionSecondaryFromJSON(**secondary);
      if (!read) return std::unexpected(read.error());
      layered.secondary = *read;
      return CaptionChoice{layered};
    }
  }
}

}  // namespace tamsel::player
