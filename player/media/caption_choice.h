#pragma once
// Which generated captions the viewer wants, and its JSON form, which the playback memory stores
// inside each title's remembered choices (so it is a stored format, read back exactly). Lives in
// player/media so that the session's memory, below the captions, can store it.
#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "engine/offline/offline_records.h"

namespace tamsel::player {

// An audio track of the title whose speech is captioned; track -1 (portable choices) is found by
// its language alone.
struct CaptionTrackRef {
  int track = 0;
  std::optional<std::string> language{};
  bool operator==(const CaptionTrackRef&) const = default;
};

// The second line of a layered choice.
struct CaptionSecondary {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Translation {
    engine::CaptionLanguage language;
    bool operator==(const Translation&) const = default;
  };
  struct Track {
    CaptionTrackRef ref;
    bool operator==(const Track&) const = default;
  };
  std::variant<None, Translation, Track> value;
  bool operator==(const CaptionSecondary&) const = default;
};

struct CaptionChoice {
  // Captions in the spoken language of the captioned track.
  struct Source {
    bool operator==(const Source&) const = default;
  };
  // Translated; with `dual` the source lines show as a second block.
  struct Translation {
    engine::CaptionLanguage language;
    bool dual = false;
    bool operator==(const Translation&) const = default;
  };
  // The captions of another audio track (a dub), its language code empty when unknown.
  struct Dub {
    int track = 0;
    std::string language{};
    bool operator==(const Dub&) const = default;
  };
  // A main line (absent primary: the track being played) and a second line.
  struct Layered {
    std::optional<CaptionTrackRef> primary{};
    CaptionSecondary secondary{};
    bool operator==(const Layered&) const = default;
  };
  std::variant<Source, Translation, Dub, Layered> value;
  bool operator==(const CaptionChoice&) const = default;
};

// Why a stored choice did not read: "Invalid number of keys found, expected one.", or a missing or
// mistyped member.
struct CaptionCodingError {
  std::string message;
  std::string description() const { return message; }
  bool operator==(const CaptionCodingError&) const = default;
};

// {"dub": {"track": 3, "language": "fr"}}: one member named by the case, its payload an object.
nlohmann::json toJSON(const CaptionChoice& choice);
nlohmann::json toJSON(const CaptionSecondary& secondary);
nlohmann::json toJSON(const CaptionTrackRef& ref);
// Unknown members are passed over; exactly one case member must remain.
std::expected<CaptionChoice, CaptionCodingError> captionChoiceFromJSON(const nlohmann::json& json);
std::expected<CaptionSecondary, CaptionCodingError> captionSecondaryFromJSON(const nlohmann::json& json);
std::expected<CaptionTrackRef, CaptionCodingError> captionTrackRefFromJSON(const nlohmann::json& json);

}  // namespace tamsel::player
