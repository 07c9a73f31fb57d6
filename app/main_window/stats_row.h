#pragma once
// StatsRow: the overview's quiet usage line: the dictated word count and two playful comparisons
// (FunStat), each a bold figure set between the grey words of its sentence. The sentence takes the
// figure's whole-number count so that its plural agrees; the bold figure may render the same amount
// differently ("0.0003", "≈ 8"). Numbers use the default QLocale's grouped form. Main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QWidget>

#include "app/reports/usage_stats.h"

namespace tamsel::app::main_window {

struct FunStat {
  std::string id;
  std::function<std::string(std::int64_t)> label;
  std::function<double(const UsageStats&)> value;
  std::string unit;
  bool counted = true;

  struct Rendered {
    std::string figure;
    std::string text;
    std::optional<std::int64_t> count;
    bool operator==(const Rendered&) const = default;
  };
  Rendered render(const UsageStats& stats) const;

  // The five comparisons, in order: gatsby, moby-dick, keystrokes, honeycomb, tea.
  static const std::vector<FunStat>& pool();
  // Two different comparisons, uniformly shuffled by `random`.
  static std::vector<FunStat> pick(std::mt19937_64& random);
  // The figure of an amount: grouped from 10, whole or "≈ n" from 1, one significant digit below.
  static std::string figure(double amount);
};

class StatsRow : public QWidget {
 public:
  StatsRow(const UsageStats& stats, const std::vector<FunStat>& fun, QWidget* parent = nullptr);

  // A stat's words before and after its count (trimmed), found as "%lld", grouped, then plain digits.
  struct Split {
    std::string before, after;
    bool operator==(const Split&) const = default;
  };
  static Split split(const std::string& text, std::optional<std::int64_t> count);
  // The line's parts as drawn, "before|figure|after" each.
  const std::vector<std::string>& parts() const { return parts_; }

 private:
  void stat(const std::string& figure, const std::string& text, std::optional<std::int64_t> count);
  std::vector<std::string> parts_;
};

// "%lld words" in English with its singular.
std::string wordsSentence(std::int64_t count);

}  // namespace tamsel::app::main_window
