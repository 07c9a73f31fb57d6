#include "player/browse/browser_stack.h"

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
  pages_ = new QStackedWidget;
  layout->addWidget(pages_);
  // Back floats over the page's top-left corner: in a row of its own it drew a strip of ink across
  // the top of every pushed page, between the window's edge and the film's backdrop.
  back_ = new QPushButton("‹ Back", this);
  back_->setObjectName("back");
  back_->hide();
  QObject::connect(back_, &QPushButton::clicked, this, [this] { back(); });
  root_ = root(env_);
  pages_->addWidget(root_);
}

void BrowserStack::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeBack();
}

void BrowserStack::placeBack() {
  back_->adjustSize();
  back_->move(standardPadding / 2, standardPadding / 2);
  back_->raise();
}

QWidget* BrowserStack::top() const { return pages_->currentWidget(); }

void BrowserStack::push(const JellyfinItem& item) {
  path_.push_back(item);
  QWidget* page = itemPage(env_, item);
  brand::brandPage(*page);
  pages_->addWidget(page);
  pages_->setCurrentWidget(page);
  back_->show();
  placeBack();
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
