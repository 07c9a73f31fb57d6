#pragma once
// PackActivity: what pack downloading or switching is doing now. The engine reports it and the
// application shows it, so it lives here, below both.
#include <string>
#include <variant>

namespace tamsel::engine::adapter {

struct PackActivity {
  struct Downloading {
    double fraction = 0;
    bool operator==(const Downloading&) const = default;
  };
  struct WaitingForNetwork {
    double fraction = 0;  // the fraction reached
    bool operator==(const WaitingForNetwork&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  struct Notice {
    std::string text;  // a ready-made status text
    bool operator==(const Notice&) const = default;
  };
  struct Switching {
    bool operator==(const Switching&) const = default;
  };
  using Phase = std::variant<Downloading, WaitingForNetwork, Failed, Notice, Switching>;

  std::string title;  // display name of the model concerned
  Phase phase;
  bool replacing = false;  // the pack is to replace the loaded model rather than be the first one
  bool operator==(const PackActivity&) const = default;

  // The one-line status every view shows for it: "Downloading Vesk · 40%", "Waiting for the
  // network · 40%", "Vesk didn’t load" (the failure text is not shown), a notice's own text, or
  // "Switching to Vesk". English only: there is no string table yet.
  std::string line() const;
  // The percentage shown for a fraction: below 1, the fraction (0 when negative) times 100, else
  // (1 or more, or not a number) 100; truncated toward zero.
  static int wholePercentage(double fraction);
};

}  // namespace tamsel::engine::adapter
