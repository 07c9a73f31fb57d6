#include "player/browse/grid_page.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/browse/poster_cell.h"
#include "player/browse/view_helpers.h"

namespace tamsel::player::browse {

namespace {
// A poster's row: the 2:3 picture, then the name and year lines 4 points apart.
int posterRowHeight(int width) {
  const int nameLine = QFontMetrics(styleFont(TextStyle::callout)).height();
  const int yearLine = QFontMetrics(styleFont(TextStyle::caption)).height();
  return static_cast<int>(std::lround(width * 1.5)) + 2 * PosterCell::spacing + nameLine + yearLine;
}

QComboBox* menu(const QString& objectName) {
  auto* box = new QComboBox;
  box->setObjectName(objectName);
  return box;
}
}  // namespace

GridPage::GridPage(const BrowseEnvironment& env, std::string title, JellyfinItem parent, QWidget* parentWidget)
    : QWidget(parentWidget), env_(env), title_(std::move(title)) {
  setObjectName("gridPage");
  setWindowTitle(QString::fromStdString(title_));
  model_ = GridPageModel::make(env, std::move(parent), [this] { showModel(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* toolbar = new QHBoxLayout;
  toolbar->setContentsMargins(standardPadding, 8, standardPadding, 0);
  toolbar->addStretch();
  sort_ = menu("sort");
  for (const auto sort : GridPageModel::sorts) sort_->addItem(QString::fromUtf8(GridPageModel::name(sort).data(), GridPageModel::name(sort).size()));
  filter_ = menu("show");
  for (const auto filter : GridPageModel::filters) filter_->addItem(QString::fromUtf8(GridPageModel::name(filter).data(), GridPageModel::name(filter).size()));
  auto* sortLabel = new QLabel("Sort");
  auto* showLabel = new QLabel("Show");
  for (QLabel* label : {sortLabel, showLabel}) setTextColour(*label, brand::textSecondary());
  toolbar->addWidget(sortLabel);
  toolbar->addWidget(sort_);
  toolbar->addSpacing(12);
  toolbar->addWidget(showLabel);
  toolbar->addWidget(filter_);
  layout->addLayout(toolbar);

  area_ = new QScrollArea;
  area_->setObjectName("scroll");
  area_->setFocusPolicy(Qt::NoFocus);  // the cards are the stops; the area scrolls each into view
  area_->setWidgetResizable(true);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  grid_ = new LazyGrid(
      *area_, {}, [this](std::size_t index) -> QWidget* { return new PosterCell(env_, model_->items()[index]); },
      posterRowHeight,
      [this](std::size_t index) {
        if (index < model_->items().size()) model_->cellAppeared(model_->items()[index].id);
      });
  column->addWidget(grid_);
  spinner_ = new QProgressBar;
  spinner_->setObjectName("spinner");
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setMaximumWidth(120);
  spinner_->hide();
  column->addWidget(spinner_, 0, Qt::AlignHCenter);
  error_ = new QLabel;
  error_->setObjectName("errorText");
  error_->setWordWrap(true);
  error_->setContentsMargins(standardPadding, standardPadding, standardPadding, standardPadding);
  setTextColour(*error_, brand::textSecondary());
  error_->hide();
  column->addWidget(error_);
  column->addStretch();
  area_->setWidget(content);
  layout->addWidget(area_);

  QObject::connect(sort_, &QComboBox::currentIndexChanged, this,
                   [this](int index) { model_->setSort(GridPageModel::sorts[index]); });
  QObject::connect(filter_, &QComboBox::currentIndexChanged, this,
                   [this](int index) { model_->setFilter(GridPageModel::filters[index]); });
  watch_ = std::make_unique<RevisionWatch>(*env.events, [this] { model_->revisionChanged(); });
}

GridPage::~GridPage() { model_->detach(); }

void GridPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->appeared();
}

void GridPage::showModel() {
  const auto& items = model_->items();
  // Cells already built stay only while the list only grew.
  const bool grew = model_->listGeneration() == shownGeneration_;
  shownGeneration_ = model_->listGeneration();
  grid_->setCount(items.size(), grew);
  spinner_->setVisible(model_->loading());
  error_->setVisible(model_->error().has_value());
  error_->setText(QString::fromStdString(model_->error().value_or("")));
}

}  // namespace tamsel::player::browse
