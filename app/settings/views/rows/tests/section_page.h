#pragma once
// Test support for the section builders: the ids of a builder's items, and every item's row drawn in
// one shown column at the settings card's width (for widget checks and the sections' snapshots).
#include <memory>
#include <string>
#include <vector>

#include <QVBoxLayout>
#include <QWidget>

#include "app/settings/settings_item.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::testing {

inline std::vector<std::string> ids(const std::vector<SettingsItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.id);
  return out;
}

inline std::unique_ptr<QWidget> drawnSection(const std::vector<SettingsItem>& items) {
  auto page = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(page.get());
  for (const auto& item : items) layout->addWidget(item.row(page.get()));
  page->resize(460, page->sizeHint().height());
  page->show();
  platform::ui::testing::settle();
  return page;
}

}  // namespace tamsel::app::testing
