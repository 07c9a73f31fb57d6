#pragma once
// One committed window of a file job's transcript, with its timed words.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/service/media_time.h"
#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::protocol {

struct JobWord {
  std::uint64_t index = 0;  // position in the job's whole transcript, across windows
  std::string text;
  MediaTime start;
  MediaTime end;

  bool operator==(const JobWord&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("index", &JobWord::index), field("text", &JobWord::text), field("start", &JobWord::start),
                      field("end", &JobWord::end)};
  }
};

// New times for a word that an earlier window committed; its text stays.
struct WordRetiming {
  std::uint64_t index = 0;
  MediaTime start;
  MediaTime end;

  bool operator==(const WordRetiming&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("index", &WordRetiming::index), field("start", &WordRetiming::start),
                      field("end", &WordRetiming::end)};
  }
};

// How the engine placed the start of the next window.
enum class WindowAdvance { committedWordEnd, silentStride, forwardProgressFloor, reachedEnd };
template <>
struct EnumText<WindowAdvance> {
  static constexpr std::string_view typeName = "WindowAdvance";
  static constexpr std::array<std::string_view, 4> names{"committedWordEnd", "silentStride", "forwardProgressFloor",
                                                         "reachedEnd"};
};

struct WindowResult {
  std::uint32_t index = 0;  // from 0, committed in order without gaps
  MediaTimeRange range;     // end exclusive
  std::optional<Language> language;
  std::string text;  // the committed words joined by single spaces
  std::vector<std::int32_t> tokens;
  std::vector<JobWord> words;
  std::vector<WordRetiming> retimed;
  WindowAdvance advance = WindowAdvance::committedWordEnd;

  bool operator==(const WindowResult&) const = default;
  static constexpr auto fields() {
    using W = WindowResult;
    return std::tuple{field("index", &W::index), field("range", &W::range), field("language", &W::language),
                      field("text", &W::text),   field("tokens", &W::tokens), field("words", &W::words),
                      field("retimed", &W::retimed), field("advance", &W::advance)};
  }
};

}  // namespace tamsel::protocol
