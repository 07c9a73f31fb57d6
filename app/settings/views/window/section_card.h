#pragma once
// SectionCard: one section's visible items on a rounded card (Ov::sheet, 12-point corners, a
// 0.5-point Ov::ink(0.1) edge): runs in layout order with a full-width hairline between runs; a
// grouped run under its header (title, detail, help button) with an indented hairline above each
// row and above the "Show all %lld" / "Show less" control of a group with a preview count.
// GroupedRow: the frame around an item's own row (12 × 8 points of inset, at least 44 high) that
// tints it with the accent at 0.3 when lit, 0.16 when selected and 0.1 when matched, and with
// Ov::ink(0.035) under the pointer when neither lit nor selected. Main thread.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "app/settings/settings_run.h"

namespace tamsel::app::settings_window {

class GroupedRow : public QWidget {
 public:
  static constexpr int inset = 12;
  static constexpr int minimumHeight = 44;

  GroupedRow(const SettingsItem& item, QWidget* parent);
  const std::string& id() const { return id_; }
  void setLit(bool lit);
  void setSelected(bool selected);
  void setMatched(bool matched);
  bool lit() const { return lit_; }
  bool selected() const { return selected_; }
  bool matched() const { return matched_; }
  bool hovered() const { return hovered_; }
  // The accent's opacity behind the row: lit wins over selected, selected over matched.
  double tint() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::string id_;
  bool lit_ = false, selected_ = false, matched_ = false, hovered_ = false;
};

class SectionCard : public QWidget {
 public:
  static constexpr double radius = 12;

  struct Inputs {
    std::vector<SettingsRun> runs;
    std::optional<std::string> lit;
    std::optional<std::string> selected;
    bool previews = true;                                  // false while searching
    std::function<bool(const std::string& group)> isOpen;  // the window's open groups
    std::function<void(const std::string& group)> toggleOpen;
    std::function<bool(const std::string& id)> matched;
  };

  SectionCard(Inputs inputs, QWidget* parent);
  // The rows and group headers drawn, by id (the window scrolls to and tints them).
  const std::map<std::string, GroupedRow*>& rows() const { return rows_; }
  QWidget* header(const std::string& groupID) const;
  void setLit(const std::optional<std::string>& lit);
  void setSelected(const std::optional<std::string>& selected);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::map<std::string, GroupedRow*> rows_;
  std::map<std::string, QWidget*> headers_;
};

}  // namespace tamsel::app::settings_window
