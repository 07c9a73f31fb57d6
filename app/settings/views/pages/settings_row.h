#pragma once
// SettingsRow: the developer panes' two-column row: a title (body text) over an optional detail (caption,
// secondary colour, wrapping over as many lines as it needs), at least 8 points of space, then the
// accessory on the right. Rows 12 points apart from their accessory; the detail 2 points under the title.
#include <optional>
#include <string>

#include <QWidget>

class QLabel;

namespace tamsel::app::settings_pages {

class SettingsRow : public QWidget {
 public:
  // The accessory becomes the row's child.
  SettingsRow(const std::string& title, const std::optional<std::string>& detail, QWidget* accessory,
              QWidget* parent = nullptr);
  QLabel& title() const { return *title_; }
  QLabel* detail() const { return detail_; }
  QWidget& accessory() const { return *accessory_; }

 private:
  QLabel* title_ = nullptr;
  QLabel* detail_ = nullptr;
  QWidget* accessory_ = nullptr;
};

}  // namespace tamsel::app::settings_pages
