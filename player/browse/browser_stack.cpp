#include "player/browse/browser_stack.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/browse/detail_page.h"
#include "player/browse/grid_page.h"
#include "player/browse/series_page.h"
#include "player/browse/view_helpers.h"

namespace tamsel::player::browse {

Route routeOf(const JellyfinItem& item) {
  const std::string type = item.type.value_or("");
  if (type == "Series") return {Route::Page::series};
  if (type == "Season") return {Route::Page::series, item.id};
  if (type == "BoxSet" || type == "Folder" || type == "CollectionFolder" || type == "UserView" || type == "Playlist")
    return {Route::Page::grid, std::nullopt, item.name.value_or("")};
  return {Route::Page::detail};
}

QWidget* itemPage(const BrowseEnvironment& env, const JellyfinItem& item) {
  const Route route = routeOf(item);
  switch (route.page) {
    case Route::Page::series: return new SeriesPage(env, item, route.season);
    case Route::Page::grid: return new GridPage(env, route.title, item);
    case Route::Page::detail: return new DetailPage(env, item);
  }
  return new DetailPage(env, item);
}

BrowserStack::BrowserStack(BrowseEnvironment env, Root root, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  setObjectName("browserStack");
  env_.open = [this](const JellyfinItem& item) { push(item); };
  brand::brandPage(*this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(standardPadding / 2, 4, standardPadding, 0);
  back_ = new QPushButton("‹ Back");
  back_->setObjectName("back");
  back_->setFlat(true);
  back_->hide();
  QObject::connect(back_, &QPushButton::clicked, this, [this] { back(); });
  bar->addWidget(back_);
  bar->addStretch();
  layout->addLayout(bar);
  pages_ = new QStackedWidget;
  layout->addWidget(pages_);
  root_ = root(env_);
  pages_->addWidget(root_);
}

QWidget* BrowserStack::top() const { return pages_->currentWidget(); }

void BrowserStack::push(const JellyfinItem& item) {
  path_.push_back(item);
  QWidget* page = itemPage(env_, item);
  brand::brandPage(*page);
  pages_->addWidget(page);
  pages_->setCurrentWidget(page);
  back_->show();
}

void BrowserStack::back() {
  if (path_.empty()) return;
  path_.pop_back();
  QWidget* page = pages_->widget(pages_->count() - 1);
  pages_->removeWidget(page);
  page->deleteLater();  // a page popped and pushed again starts anew
  pages_->setCurrentIndex(pages_->count() - 1);
  back_->setVisible(!path_.empty());
}

void BrowserStack::openRequestChanged() {
  if (!env_.library.takeOpenRequest) return;
  if (auto item = env_.library.takeOpenRequest()) push(*item);
}

void BrowserStack::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  openRequestChanged();  // a request made before the stack showed
}

}  // namespace tamsel::player::browse
