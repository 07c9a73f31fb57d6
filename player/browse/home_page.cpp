#include "player/browse/home_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/ui/focus_ring.h"
#include "player/brand/brand.h"
#include "player/browse/loading_view.h"
#include "player/browse/poster_cell.h"
#include "player/browse/still_cell.h"
#include "player/browse/view_helpers.h"

namespace tamsel::player::browse {

Shelf::Shelf(std::string title, const std::vector<JellyfinItem>& items, int width, const Cell& cell, QWidget* parent)
    : QWidget(parent), title_(std::move(title)) {
  setObjectName("shelf");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* heading = textLabel(title_, TextStyle::title3, brand::text(), "shelfTitle", QFont::Bold);  // shown as given
  heading->setContentsMargins(standardPadding, 0, standardPadding, 0);
  layout->addWidget(heading);
  QHBoxLayout* row = nullptr;
  auto* scroll = horizontalStrip(row);
  int height = 0;
  for (const auto& item : items) {
    QWidget* made = cell(item);
    made->setFixedWidth(width);
    made->setFixedHeight(made->heightForWidth(width));
    height = std::max(height, made->height());
    row->addWidget(made, 0, Qt::AlignTop);
    cells_.push_back(made);
  }
  row->addStretch();
  setStripHeight(*scroll, height);
  layout->addWidget(scroll);
}

HomePage::HomePage(const BrowseEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
  setObjectName("homePage");
  setWindowTitle("Home");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (!env.jellyfin) return;  // nothing without a session
  auto* loading = new LoadingView<HomeRows>(
      env, [session = *env.jellyfin] { return homeRows(session); },
      [this](const HomeRows& rows) { return content(rows); });
  layout->addWidget(loading);
}

std::vector<Shelf*> HomePage::shelves() const {
  std::vector<Shelf*> found;
  for (auto* child : findChildren<QWidget*>("shelf"))
    if (auto* shelf = dynamic_cast<Shelf*>(child)) found.push_back(shelf);
  return found;
}

QWidget* HomePage::content(const HomeRows& rows) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName("home");
  scroll->setFrameShape(QFrame::NoFrame);
  // No stop of its own: each card is one, and the area scrolls the card Tab comes to into view.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, standardPadding, 0, standardPadding);
  layout->setSpacing(26);
  const Shelf::Cell still = [this](const JellyfinItem& item) -> QWidget* { return new StillCell(env_, item); };
  const Shelf::Cell poster = [this](const JellyfinItem& item) -> QWidget* { return new PosterCell(env_, item); };
  const auto add = [&](std::string title, const std::vector<JellyfinItem>& items, int width, const Shelf::Cell& cell) {
    if (!items.empty()) layout->addWidget(new Shelf(std::move(title), items, width, cell));
  };
  add("Continue Watching", rows.resume, 260, still);
  add("Next Up", rows.nextUp, 260, still);
  add("Watch It Again", rows.watchAgain, 140, poster);
  for (const auto& [library, items] : rows.latest) add("Latest in " + library.name.value_or(""), items, 140, poster);
  layout->addStretch();
  scroll->setWidget(column);
  return scroll;
}

}  // namespace tamsel::player::browse
