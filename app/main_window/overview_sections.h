#pragma once
// OverviewSections: the overview's four status rows in two columns (input device with the live meter,
// pack and mods; languages, vocabulary). Each row is a line mark and chips; a chip opens the
// settings at the row's place, and for accessibility the row is one button doing the same. The Pack
// and Languages rows fade while the page shows a problem. Main thread; the state outlives the block.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPainterPath>
#include <QWidget>

#include "app/state/model_summary.h"

namespace tamsel::app {
class AppState;

}

namespace tamsel::app::main_window {

enum class SectionIcon { mic, pack, globe, book };
// The mark's path on its 24 × 24 grid (a hexagon for the pack; `plus` adds the plus inside it).
QPainterPath sectionPath(SectionIcon icon, bool plus = false);
// The mark stroked in `colour` at `size` points, stroke `lineWidth` grid units.
QPixmap sectionMark(SectionIcon icon, int size, double lineWidth, const QColor& colour, bool plus = false);

// The chips' texts of the Languages row: "Automatic" alone, or up to four endonyms, or three and "+n".
std::vector<std::string> languageChips(const std::vector<std::string>& selected);
// The device the Input row names: the active one in the available list, else in the main list.
std::optional<std::string> inputDeviceName(const AppState& state);

class OverviewSections : public QWidget {
 public:
  // Calls its argument after each change of the personal vocabulary (on the main thread); the
  // function it returns stops that.
  using ObserveVocabulary = std::function<std::function<void()>(std::function<void()>)>;
  // `vocabularyCount` counts the personal vocabulary's spellings (read when shown, on activation and
  // at each change `observeVocabulary` tells of).
  OverviewSections(AppState& state, bool dimmed, std::function<int()> vocabularyCount, QWidget* parent = nullptr,
                   ObserveVocabulary observeVocabulary = {});
  ~OverviewSections() override;
  void setDimmed(bool dimmed);
  // The application became active: the vocabulary count is read again.
  void applicationBecameActive();
  QWidget& row(SectionIcon icon) const { return *rows_[static_cast<int>(icon)]; }
  // Whether the row's chips are quiet, as the model's and languages' are while dimmed.
  bool rowQuiet(SectionIcon icon) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refill(SectionIcon icon);
  void refillAll();
  // The chips' Tab order: reading order, whichever row was refilled last.
  void orderTabs();
  // The model's and languages' rows quieted while dimmed (mark faded, chips quiet), but not the one
  // the focus is in.
  void applyDimming();

  AppState& state_;
  bool dimmed_;
  std::function<int()> vocabularyCount_;
  std::function<void()> stopObservingVocabulary_;
  int vocabulary_ = 0;
  ModelSummary summary_;
  QWidget* rows_[4] = {};
  QWidget* chips_[4] = {};
  QWidget* marks_[4] = {};
  class OverviewMeter* meter_ = nullptr;
  std::uint64_t observer_ = 0;
};

}  // namespace tamsel::app::main_window
