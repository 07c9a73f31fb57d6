#include "app/settings/views/pages/menu_bar_view.h"

#include <algorithm>
#include <cmath>

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/views/kit/elided_label.h"
#include "app/views/kit/rounded_fill.h"
#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/text_colour.h"
#include "app/state/app_state.h"
#include "app/windows/menu_commands.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/symbols.h"
#include "platform/ui/wrapped_lines.h"

namespace tamsel::app::settings_pages {

namespace {

using engine::adapter::PackActivity;

// The panel is set in the application's typeface, as setup and the main window are.
QFont panelFont(double size) { return views::TamselFont::ctFont(size, 400); }

void setSecondary(QWidget& widget) { views::setTextColour(widget, views::TamselTheme::text2().resolve(widget)); }

// The whole percentage of a download, truncated toward zero.
long long wholePercentage(const ModelStatus& status) {
  return static_cast<long long>(static_cast<double>(status.downloadedBytes) / static_cast<double>(status.totalBytes) * 100);
}

// One status row: the symbol in a 20-point column, then the title over its detail. The detail is the
// system's sentence (a load error, a download's line with its figure): it wraps, never cut short.
QWidget* infoRow(const char* icon, QLabel* title, QLabel*& detail, const QString& name) {
  auto* row = new QWidget;
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(9);
  auto* symbol = new QLabel(row);
  // Centred on the title's line, however many lines the detail wraps to.
  symbol->setFixedSize(20, QFontMetrics(panelFont(13)).height());
  symbol->setAlignment(Qt::AlignCenter);
  symbol->setPixmap(platform::ui::symbolPixmap(icon, 13, views::TamselTheme::text2().resolve(*row)));
  layout->addWidget(symbol, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  title->setParent(row);
  title->setObjectName(name + ".title");
  title->setFont(panelFont(13));
  detail = new QLabel(row);
  detail->setObjectName(name + ".detail");
  detail->setFont(panelFont(11));
  detail->setWordWrap(true);
  platform::ui::keepLinesTall(*detail);
  setSecondary(*detail);
  column->addWidget(title);
  column->addWidget(detail);
  layout->addLayout(column, 1);
  return row;
}

// An action row: the title at the rows' 13 points, the shortcut (if any) in the secondary colour; a
// rounded tint while the pointer is over it, the style's ring while the keyboard is on it, and Return
// or Space chooses it, as in a desktop menu.
class MenuActionRow : public QPushButton {
 public:
  MenuActionRow(const QString& title, const QString& shortcut, QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(8);
    auto* label = new QLabel(title, this);
    label->setObjectName("title");
    label->setFont(panelFont(13));
    auto* keys = new QLabel(shortcut, this);
    keys->setObjectName("shortcut");
    keys->setFont(label->font());
    setSecondary(*keys);
    layout->addWidget(label);
    layout->addSpacing(12);
    layout->addStretch(1);
    layout->addWidget(keys);
    for (auto* child : {label, keys}) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  bool isHovered() const { return hovered_; }
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }

 protected:
  void enterEvent(QEnterEvent* event) override {
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (hovered_)
      views::fillRounded(painter, QRectF(rect()), 6, views::withOpacity(palette().color(QPalette::WindowText), 0.08));
    platform::ui::drawFocusRing(painter, *this, QRectF(rect()), 6);
  }

 private:
  bool hovered_ = false;
};

}  // namespace

std::string MenuBarView::modelDetail(const std::optional<PackActivity>& activity, const ModelStatus& status,
                                     const ModelSummary& summary) {
  if (activity) return activity->line();
  using Kind = ModelStatus::Kind;
  switch (status.kind) {
    case Kind::downloading:
      return status.totalBytes < 1 ? "Downloading…" : "Downloading · " + std::to_string(wholePercentage(status)) + "%";
    case Kind::waitingForNetwork:
      return status.totalBytes < 1 ? "Waiting for the network"
                                   : "Waiting for the network · " + std::to_string(wholePercentage(status)) + "%";
    case Kind::error:
      if (status.missing()) return "Not downloaded";
      return "Didn't load: " + status.message;
    case Kind::notLoaded:
      return "Not loaded";
    case Kind::loading:
      return "Loading…";
    case Kind::warmingUp:
      return "Warming up…";
    case Kind::loaded: {
      if (summary.mods.empty()) return summary.model + " · no mods";
      std::string joined;
      for (const auto& mod : summary.mods) joined += (joined.empty() ? "" : ", ") + mod;
      return summary.model + " · " + joined;
    }
  }
  return {};
}

MenuBarView::MenuBarView(AppState& state, Actions actions, QWidget* parent)
    : QWidget(parent), state_(state), alive_(state.weak_from_this()), actions_(std::move(actions)) {
  setObjectName("menuBarView");
  setFixedWidth(panelWidth);
  if (actions_.readSummary) summary_ = actions_.readSummary();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(6);

  auto* status = new QVBoxLayout;
  status->setContentsMargins(8, 4, 8, 4);
  status->setSpacing(8);
  // The device's name may be of any length: it alone loses letters at the panel's edge.
  microphone_ = new views::ElidedLabel({}, Qt::ElideRight, nullptr);
  QLabel* inUse = nullptr;
  status->addWidget(infoRow("mic", microphone_, inUse, "microphoneRow"));
  inUse->setText("Input in use");

  modelRow_ = new QWidget(this);
  modelRow_->setObjectName("modelRow");
  auto* modelLine = new QHBoxLayout(modelRow_);
  modelLine->setContentsMargins(0, 0, 0, 0);
  modelLine->setSpacing(8);
  // What the row is in a user's words; the pack's own name is in the detail once it loads.
  modelLine->addWidget(infoRow("hexagon", new QLabel(QString::fromUtf8(ModelSummary::unnamed)), modelDetail_, "modelInfo"), 1);
  tryAgain_ = new QPushButton("Try again", modelRow_);
  tryAgain_->setObjectName("tryAgain");
  tryAgain_->setFont(panelFont(11));
  connect(tryAgain_, &QPushButton::clicked, this, [this] { state_.switchPack(); });
  modelLine->addWidget(tryAgain_);
  // Without a model: the way to one, Settings → Pack and mods at "Download a model".
  download_ = new QPushButton("Download…", modelRow_);
  download_->setObjectName("downloadModel");
  download_->setFont(panelFont(11));
  connect(download_, &QPushButton::clicked, this, [this] { state_.openSetting(std::string(modelDownloadItem)); });
  modelLine->addWidget(download_);
  progress_ = new QProgressBar(modelRow_);
  progress_->setObjectName("packProgress");
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progress_->setFixedSize(50, 6);
  modelLine->addWidget(progress_);
  status->addWidget(modelRow_);
  column->addLayout(status);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setContentsMargins(2, 0, 2, 0);
  column->addWidget(divider);

  // Ctrl+, is Settings… in every window and the tray's menu: the main window has a key of its own.
  auto* open = new MenuActionRow("Open Tamsel", "Ctrl+O", this);
  open->setObjectName("openTamsel");
  connect(open, &QPushButton::clicked, this, [this] { openMainWindow(); });
  column->addWidget(open);
  auto* player = new MenuActionRow(QString::fromUtf8(windows::MenuCommands::playerTitle.data()), {}, this);
  player->setObjectName("openPlayer");
  connect(player, &QPushButton::clicked, this, [this] { openPlayer(); });
  column->addWidget(player);
  auto* quit = new MenuActionRow("Quit", "Ctrl+Q", this);
  quit->setObjectName("quit");
  connect(quit, &QPushButton::clicked, this, [this] {
    if (actions_.quit) actions_.quit(windows::MenuCommands::quitByClick);
  });
  column->addWidget(quit);

  auto* openKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
  connect(openKey, &QShortcut::activated, this, [this] { openMainWindow(); });
  auto* quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  connect(quitKey, &QShortcut::activated, this, [this] {
    if (actions_.quit) actions_.quit(windows::MenuCommands::quitByKey);
  });

  observer_ = state_.changes().observe([this](AppStateField field) {
    switch (field) {
      case AppStateField::activePackID:
        if (isVisible() && actions_.readSummary) summary_ = actions_.readSummary();
        refresh();
        break;
      case AppStateField::activeInputDeviceName:
      case AppStateField::packActivity:
      case AppStateField::modelStatus:
        refresh();
        break;
      default:
        break;
    }
  });
  refresh();
}

MenuBarView::~MenuBarView() {
  if (alive_.expired()) return;
  state_.changes().remove(observer_);
  // A panel deleted while shown leaves the screen too.
  if (isVisible()) state_.setMenuBarPanelOpen(false);
}

void MenuBarView::refresh() {
  microphone_->setFull(QString::fromStdString(state_.activeInputDeviceName().value_or("No microphone")));
  const auto& activity = state_.packActivity();
  const auto* failed = activity ? std::get_if<PackActivity::Failed>(&activity->phase) : nullptr;
  std::optional<double> fraction;
  if (activity) {
    if (const auto* d = std::get_if<PackActivity::Downloading>(&activity->phase)) fraction = d->fraction;
    if (const auto* w = std::get_if<PackActivity::WaitingForNetwork>(&activity->phase)) fraction = w->fraction;
  }
  modelDetail_->setText(QString::fromStdString(modelDetail(state_.packActivity(), state_.modelStatus(), summary_)));
  tryAgain_->setVisible(failed != nullptr);
  download_->setVisible(!activity && state_.modelStatus().missing());
  progress_->setVisible(fraction.has_value());
  // Not a number draws an empty bar.
  if (fraction) progress_->setValue(static_cast<int>(std::lround(std::clamp(std::isnan(*fraction) ? 0.0 : *fraction, 0.0, 1.0) * 1000)));
  modelRow_->setToolTip(failed != nullptr ? QString::fromStdString(failed->text) : QString());
}

void MenuBarView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (actions_.textLog) actions_.textLog("MENUBAR: panel opened");
  state_.setMenuBarPanelOpen(true);
  if (actions_.readSummary) summary_ = actions_.readSummary();
  refresh();
}

void MenuBarView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (actions_.textLog) actions_.textLog("MENUBAR: panel closed");
  state_.setMenuBarPanelOpen(false);
}

void MenuBarView::openMainWindow() {
  // The panel goes first, as a menu's would.
  window()->hide();
  if (actions_.openMainWindow) actions_.openMainWindow(openReason);
}

void MenuBarView::openPlayer() {
  window()->hide();
  if (actions_.textLog) actions_.textLog("PLAYER: opening the player");
  if (actions_.openPlayer) actions_.openPlayer();
}

}  // namespace tamsel::app::settings_pages
