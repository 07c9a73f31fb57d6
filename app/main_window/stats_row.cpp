#include "app/main_window/stats_row.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>

#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/palette.h"

namespace tamsel::app::main_window {

namespace {

std::string grouped(std::int64_t n) { return QLocale().toString(static_cast<qlonglong>(n)).toStdString(); }

// An English sentence with its one-form: "%lld" replaced by the count.
std::function<std::string(std::int64_t)> sentence(std::string one, std::string many) {
  return [one = std::move(one), many = std::move(many)](std::int64_t n) {
    std::string text = n == 1 ? one : many;
    if (const auto at = text.find("%lld"); at != std::string::npos) text.replace(at, 4, std::to_string(n));
    return text;
  };
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace

std::string wordsSentence(std::int64_t count) { return sentence("%lld word", "%lld words")(count); }

std::string FunStat::figure(double amount) {
  if (amount <= 0) return "0";
  const double rounded = std::round(amount);  // halves away from zero
  if (amount >= 10) return grouped(static_cast<std::int64_t>(rounded));
  if (amount >= 1) {
    const std::string digits = std::to_string(static_cast<std::int64_t>(rounded));
    return std::abs(amount - rounded) < 0.05 ? digits : "≈ " + digits;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1g", amount);
  return text;
}

FunStat::Rendered FunStat::render(const UsageStats& stats) const {
  const double amount = value(stats);
  const std::int64_t n = amount < 0.5 ? 0 : static_cast<std::int64_t>(std::round(amount));
  return {figure(amount) + unit, label(n), counted ? std::optional(n) : std::nullopt};
}

const std::vector<FunStat>& FunStat::pool() {
  static const std::vector<FunStat> stats = [] {
    auto words = [](const UsageStats& s) { return static_cast<double>(s.words); };
    return std::vector<FunStat>{
        {"gatsby", sentence("%lld Gatsby", "%lld Gatsbys"), [=](const auto& s) { return words(s) / 47094; }, "", true},
        {"moby-dick", sentence("%lld Moby-Dick", "%lld Moby-Dicks"), [=](const auto& s) { return words(s) / 206052; }, "",
         true},
        {"keystrokes", [](std::int64_t) { return std::string("of keystrokes spared"); },
         [=](const auto& s) { return words(s) * 6 * 0.019; }, " m", false},
        {"honeycomb", sentence("%lld honeycomb", "%lld honeycombs"), [=](const auto& s) { return words(s) / 3000; }, "", true},
        {"tea", sentence("%lld cup of tea, talked", "%lld cups of tea, talked"), [=](const auto& s) { return words(s) / 240; },
         "", true},
    };
  }();
  return stats;
}

std::vector<FunStat> FunStat::pick(std::mt19937_64& random) {
  std::vector<FunStat> shuffled = pool();
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  shuffled.resize(std::min<std::size_t>(2, shuffled.size()));
  return shuffled;
}

StatsRow::Split StatsRow::split(const std::string& text, std::optional<std::int64_t> count) {
  if (!count) return {{}, text};
  for (const std::string& form : {std::to_string(*count), grouped(*count), std::to_string(*count)}) {
    if (const auto at = text.find(form); at != std::string::npos)
      return {trimmed(std::string_view(text).substr(0, at)), trimmed(std::string_view(text).substr(at + form.size()))};
  }
  return {{}, text};
}

StatsRow::StatsRow(const UsageStats& stats, const std::vector<FunStat>& fun, QWidget* parent) : QWidget(parent) {
  setObjectName("statsRow");
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(14);
  if (stats.words < 1 && stats.dictations < 1) return;
  stat(grouped(stats.words), wordsSentence(stats.words), stats.words);
  for (const FunStat& comparison : fun) {
    const auto rendered = comparison.render(stats);
    stat(rendered.figure, rendered.text, rendered.count);
  }
  line->addStretch();
}

void StatsRow::stat(const std::string& figure, const std::string& text, std::optional<std::int64_t> count) {
  const Split words = split(text, count);
  parts_.push_back(words.before + "|" + figure + "|" + words.after);
  auto* part = new QHBoxLayout;
  part->setSpacing(5);
  auto label = [this](const std::string& words) {
    auto* grey = new QLabel(QString::fromStdString(words), this);
    grey->setFont(views::TamselFont::ctFont(12, 400));
    QPalette palette = grey->palette();
    palette.setColor(QPalette::WindowText, views::Ov::secondary().resolve(*this));
    grey->setPalette(palette);
    return grey;
  };
  if (!words.before.empty()) part->addWidget(label(words.before), 0, Qt::AlignBaseline);
  auto* bold = new QLabel(QString::fromStdString(figure), this);
  bold->setObjectName("statFigure");
  QFont font = views::TamselFont::ctFont(14, 600);
  font.setStyleHint(QFont::Monospace);
  bold->setFont(font);
  part->addWidget(bold, 0, Qt::AlignBaseline);
  if (!words.after.empty()) part->addWidget(label(words.after), 0, Qt::AlignBaseline);
  static_cast<QHBoxLayout*>(layout())->addLayout(part);
}

}  // namespace tamsel::app::main_window
