#pragma once
// The rows every statistics section lists (StatsRow) and their 60-slot sparklines (Gutter), with the
// geometry the gutter view draws, the media-server card's texts and the activity mark's stroke
// heights: the Qt-free halves of the overlay's views, which draw exactly these figures.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "player/client/server_watch.h"
#include "player/playback/http_byte_source.h"

namespace tamsel::player {

struct Gutter {
  struct Line {
    std::vector<std::optional<double>> values;  // oldest first
    double max = 0;
    std::optional<double> target{};
    bool operator==(const Line&) const = default;
  };
  struct Bars {
    std::vector<double> values;
    double max = 0;
    bool dim = false;
    bool operator==(const Bars&) const = default;
  };
  struct Stack {
    std::vector<HTTPByteSource::Second> seconds;  // oldest first
    bool operator==(const Stack&) const = default;
  };
  struct Gauge {
    double value = 0;
    double cap = 0;
    bool operator==(const Gauge&) const = default;
  };
  struct Note {
    std::string text;
    bool operator==(const Note&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  std::variant<Line, Bars, Stack, Gauge, Note, None> shape = None{};
  // Rows and gutters that compare equal draw the same: the panel keeps their views.
  bool operator==(const Gutter&) const = default;

  static constexpr int slots = 60;
  struct Point {
    double x = 0, y = 0;
  };
  struct Bar {
    double x = 0, y = 0, width = 0, height = 0;
    bool solid = true;  // false: the stack's upper (other readers') part, or a dim bar
  };
  // A line's points in a w × h canvas: the last 60 values in the rightmost slots, empty slots
  // skipped; none when no slot has a value.
  static std::vector<Point> linePoints(const Line& line, double w, double h);
  // The target's y (u capped at 1, negative at the bottom), or none.
  static std::optional<double> targetY(const Line& line, double w, double h);
  static std::vector<Bar> bars(const Bars& bars, double w, double h);
  static std::vector<Bar> stack(const Stack& stack, double w, double h);
  // value ÷ cap clamped to 0…1 (0 for a negative or NaN ratio).
  static double gaugeFill(const Gauge& gauge);
};

struct StatsRow {
  struct Metric {
    std::string label;
    std::optional<std::string> value;  // none: "—"
    std::string unit;
    Gutter gutter;
    std::string source;
    bool gap = false;
    bool sub = false;
    bool operator==(const Metric&) const = default;
  };
  struct Text {
    std::string label, value, source;
    bool gap = false;
    bool live = false;
    bool operator==(const Text&) const = default;
  };
  struct Fact {
    std::string label, value, source;
    bool live = false;
    bool operator==(const Fact&) const = default;
  };
  struct Server {
    ServerWatch::State state;
    bool operator==(const Server&) const = default;
  };
  std::variant<Metric, Text, Fact, Server> row;
  bool operator==(const StatsRow&) const = default;
};

// The media-server card's texts.
struct ServerCardText {
  // The server's name, else its address's host, else "server".
  static std::string name(const ServerWatch::State& server);
  // Place, address[:port], protocol, TLS joined with " · "; "—" when nothing is known.
  static std::string where(const ServerWatch::State& server);
  // The country's flag, else "◌".
  static std::string flag(const ServerWatch::State& server);
  // The attribution link shows only for a place with a country.
  static bool showsAttribution(const ServerWatch::State& server);
};

// The activity mark's three stroke heights in points at time `t` (seconds): a travelling wave while
// busy, 7, 10, 7 at rest.
struct StrokesMark {
  static constexpr double strokeWidth = 2.6, spacing = 2.5, padding = 5, height = 14;
  static std::vector<double> heights(bool busy, double t);
  static constexpr double width() { return 3 * strokeWidth + 2 * spacing + 2 * padding; }
};

}  // namespace tamsel::player
