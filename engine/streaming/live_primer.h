#pragma once
// The records a session is primed with: LivePrimer (material ahead of the live audio), HistoryLayout (how
// earlier text enters the task prefix), LeftContext (text before the caret and the rows made from it),
// and StreamingLagSample (the streaming captioner's lag statistics).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamsel::engine {

struct LivePrimerTurn {
  std::vector<float> audio;  // 16 kHz
  std::string text;
  bool operator==(const LivePrimerTurn&) const = default;
};

// Material that primes a session's prompt; cases in declaration order.
struct LivePrimer {
  struct Turn {  // one earlier spoken turn with its transcript
    std::vector<float> audio;
    std::string text;
  };
  struct Turns {
    std::vector<LivePrimerTurn> turns;
  };
  struct Speech {  // fed to the session ahead of the live audio
    std::vector<float> samples;
  };
  struct Vocabulary {
    std::vector<std::string> words;
  };
  struct History {  // earlier text with its audio, pooled by `pool`
    std::string text;
    std::vector<float> audio;
    int64_t pool = 1;
  };
  struct HistoryRows {  // earlier text with precomputed rows
    std::string text;
    std::vector<float> rows;
  };
  std::variant<Turn, Turns, Speech, Vocabulary, History, HistoryRows> value;

  // The text of a history or history-rows primer.
  std::optional<std::string> historyText() const;
  // The one turn of `turn`, the list of `turns`, else empty.
  std::vector<LivePrimerTurn> turns() const;
};

// How earlier text enters the task prefix; raw values in case order.
enum class HistoryLayout { english, none, relanguage, secondTurn, splitTurns, multilang };
namespace HistoryLayouts {
const std::vector<HistoryLayout>& allCases();
std::string_view rawValue(HistoryLayout layout);  // "english", "none", "relanguage", "second-turn", …
std::optional<HistoryLayout> fromRawValue(std::string_view text);
}  // namespace HistoryLayouts

// Text dictated before the caret and the decoder rows made from it ([n, hidden] flattened), carried from
// the engine adapter's dictation setup to session creation. Its rows come from the context-row generators.
struct LeftContext {
  std::string text;
  std::vector<float> rows;
  bool operator==(const LeftContext&) const = default;
};

struct StreamingLagSample {
  double fed = 0;
  std::optional<double> source;
  std::optional<double> translation;
  int64_t activeBytes = 0;
  bool operator==(const StreamingLagSample&) const = default;
  // {"fed", "source", "translation", "activeBytes"}; absent optionals are left out.
  std::string json() const;
};

}  // namespace tamsel::engine
