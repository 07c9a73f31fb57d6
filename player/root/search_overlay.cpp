#include "player/root/search_overlay.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async/task.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/brand/brand_motion_view.h"
#include "player/client/artwork_cache.h"
#include "player/root/root_style.h"

namespace tamsel::player::root {

namespace {

constexpr int minColumn = 132, maxColumn = 162, columnGap = 18, rowGap = 22;

// A plain button around a tile: no bezel, the tile is its whole look.
class TileButton : public QAbstractButton {
 public:
  explicit TileButton(QWidget* parent) : QAbstractButton(parent) { setObjectName("searchCell"); }
  // As tall as its tile at the cell's fixed width: a label that wraps there takes its lines.
  QSize sizeHint() const override {
    if (!layout()) return {};
    const int width = minimumWidth() > 0 ? minimumWidth() : layout()->sizeHint().width();
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->sizeHint().height();
    return {width, height};
  }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

QToolButton* symbolButton(const char* name, std::string_view symbol, double size, const QColor& color, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setAutoRaise(true);
  button->setIcon(QIcon(platform::ui::symbolPixmap(symbol, int(size), color)));
  button->setIconSize(QSize(int(size), int(size)));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

int SearchOverlay::columnsFor(int width) { return std::max(1, (width + columnGap) / (minColumn + columnGap)); }

SearchOverlay::SearchOverlay(std::shared_ptr<SearchOverlayModel> model, TileImages images, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), images_(std::move(images)) {
  setObjectName("searchOverlay");
  // Dark whatever the system appearance: the palette inside is the brand's.
  QPalette dark = palette();
  dark.setColor(QPalette::Window, brand::ink());
  dark.setColor(QPalette::WindowText, brand::text());
  dark.setColor(QPalette::Base, brand::inkRaised());
  dark.setColor(QPalette::Text, brand::text());
  dark.setColor(QPalette::PlaceholderText, brand::textTertiary());
  setPalette(dark);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(28, 36, 28, 0);
  content_ = new QWidget(this);
  content_->setObjectName("searchContent");
  content_->setMaximumWidth(1180);
  outer->addWidget(content_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);

  auto* box = new RoundedPanel(brand::inkRaised(), brand::inkLine(), 16, content_);
  box->setObjectName("searchBox");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(18, 14, 18, 14);
  row->setSpacing(12);
  auto* glass = new QLabel(box);
  glass->setPixmap(platform::ui::symbolPixmap("magnifyingglass", 22, brand::honey()));
  row->addWidget(glass);
  field_ = new QLineEdit(box);
  field_->setObjectName("searchField");
  field_->setFrame(false);
  field_->setPlaceholderText(tr("Films, series, episodes, people"));
  field_->setFont(systemFont(26, QFont::Medium));
  field_->setInputMethodHints(Qt::ImhNoPredictiveText);
  QPalette clear = field_->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(clear);
  field_->setText(QString::fromStdString(model_->term()));
  QObject::connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setTerm(text.toStdString()); });
  QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { model_->submit(); });
  row->addWidget(field_, 1);
  busy_ = new brand::BrandMotionView(22, brand::honey(), {}, false, box);
  busy_->setObjectName("searchBusy");
  row->addWidget(busy_);
  if (model_->dictates()) {
    auto* mic = symbolButton("searchDictate", "mic.fill", 20, brand::text(), box);
    QObject::connect(mic, &QToolButton::clicked, this, [this] { model_->dictateNow(); });
    row->addWidget(mic);
  }
  auto* close = symbolButton("searchClose", "xmark", 20, brand::textSecondary(), box);
  close->setToolTip(tr("Close (Esc)"));
  QObject::connect(close, &QToolButton::clicked, this, [this] { model_->close(); });
  row->addWidget(close);
  column->addWidget(box);

  empty_ = label("", "searchEmpty", systemFont(textSize::callout), brand::textSecondary(), content_);
  empty_->setContentsMargins(0, 30, 0, 0);
  empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  column->addWidget(empty_);

  scroll_ = new QScrollArea(content_);
  scroll_->setObjectName("searchResults");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  // More results than the overlay holds show a thin bar: the one way a mouse without a wheel reaches
  // them, and a sign that there are more.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  brand::quietScrollBar(*scroll_->verticalScrollBar());
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  grid_ = new QWidget;
  grid_->setObjectName("searchGrid");
  grid_->setAutoFillBackground(false);
  cells_ = new QGridLayout(grid_);
  cells_->setContentsMargins(0, 0, 0, 30);
  cells_->setHorizontalSpacing(columnGap);
  cells_->setVerticalSpacing(rowGap);
  cells_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll_->setWidget(grid_);
  column->addWidget(scroll_, 1);

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(escape, &QShortcut::activated, this, [this] { model_->close(); });

  model_->observe([this] { refresh(); });
  refresh();
}

SearchOverlay::~SearchOverlay() {
  model_->observe({});
  model_->disappeared();
}

void SearchOverlay::refresh() {
  if (field_->text().toStdString() != model_->term()) field_->setText(QString::fromStdString(model_->term()));
  busy_->setVisible(model_->searching());
  const auto line = model_->emptyLine();
  empty_->setVisible(line.has_value());
  empty_->setText(line ? QString::fromStdString(*line) : QString());
  layOutGrid();
}

void SearchOverlay::layOutGrid() {
  // The scroll bar's room kept whether it shows or not: tiles laid out before it appeared would be
  // wider than the viewport it leaves.
  const int width = std::max(minColumn, scroll_->width() - scroll_->verticalScrollBar()->sizeHint().width());
  const int columns = columnsFor(width);
  const auto& results = model_->results();
  const bool same = columns == shownColumns_ && results.size() == shownResults_.size() &&
                    std::equal(results.begin(), results.end(), shownResults_.begin(),
                               [](const SearchResult& a, const SearchResult& b) { return a.id == b.id && a.label == b.label; });
  if (same) return;
  shownColumns_ = columns;
  shownResults_ = results;
  while (QLayoutItem* item = cells_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const int tileWidth = std::clamp((width - columnGap * (columns - 1)) / columns, minColumn, maxColumn);
  for (std::size_t i = 0; i < results.size(); ++i) {
    auto* cell = new TileButton(grid_);
    auto* inside = new QVBoxLayout(cell);
    inside->setContentsMargins(0, 0, 0, 0);
    auto* tile = new SearchTile(results[i], model_->source().session(), images_, cell);
    inside->addWidget(tile);
    cell->setFixedWidth(tileWidth);
    const SearchResult result = results[i];
    QObject::connect(cell, &QAbstractButton::clicked, this, [this, result] { model_->activate(result); });
    cells_->addWidget(cell, int(i) / columns, int(i) % columns, Qt::AlignTop);
  }
}

void SearchOverlay::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  field_->setFocus(Qt::OtherFocusReason);
  model_->appeared();
}

void SearchOverlay::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_->disappeared();
}

void SearchOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), brand::withOpacity(brand::ink(), 0.88));
}

void SearchOverlay::mousePressEvent(QMouseEvent* event) {
  // Clicks that reach the overlay itself landed on the backdrop (the field and the tiles take theirs).
  if (event->button() == Qt::LeftButton) model_->close();
}

void SearchOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOutGrid();
}

TileImages artworkImages(platform::async::MainActor& main, JellyfinClient client) {
  return [&main, client](const std::string& url, std::function<void(std::optional<QImage>)> done) {
    struct Load {
      static platform::async::Async<void> run(JellyfinClient client, std::string url,
                                              std::function<void(std::optional<QImage>)> done) {
        auto bytes = co_await ArtworkCache::installImageCache().load(client, url);
        std::optional<QImage> image;
        if (bytes) {
          QImage decoded = QImage::fromData(bytes->data(), int(bytes->size()));
          if (!decoded.isNull()) image = std::move(decoded);
        }
        done(std::move(image));
      }
    };
    platform::async::spawn(main.executor(), Load::run(client, url, std::move(done)));
  };
}

}  // namespace tamsel::player::root
