#include "app/main_window/overview_title_bar.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include "app/main_window/notice_content.h"
#include "app/settings/sidebar_item.h"
#include "app/state/app_state.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/qt_text.h"
#include "common/bundle_info.h"
#include "common/tamsel_log.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::main_window {

using views::Ov;

namespace {
using views::qt;

QLabel* label(const QString& text, int size, QFont::Weight weight, double ink, QWidget* parent, const char* name) {
  auto* shown = new QLabel(text, parent);
  shown->setObjectName(name);
  QFont font = shown->font();
  font.setPixelSize(size);
  font.setWeight(weight);
  shown->setFont(font);
  QPalette palette = shown->palette();
  palette.setColor(QPalette::WindowText, Ov::ink(ink).resolve(*parent));
  shown->setPalette(palette);
  return shown;
}

// A tool button without a frame of its own, which shows the keyboard's focus as the style's ring.
class PlainButton final : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QToolButton::paintEvent(event);
    QPainter painter(this);
    platform::ui::drawFocusRing(painter, *this, QRectF(rect()), 5);
  }
};

QToolButton* plainButton(QWidget* parent, const char* name, const QString& tooltip, QSize frame) {
  auto* button = new PlainButton(parent);
  button->setObjectName(name);
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  button->setFixedSize(frame);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet("QToolButton { border: none; background: transparent; } "
                        "QToolButton::menu-indicator { image: none; width: 0; }");
  return button;
}
}  // namespace

std::string overviewVersion() {
  return common::BundleInfo::main().value("CFBundleShortVersionString").value_or("");
}

OverviewTitleBar::OverviewTitleBar(AppState& state, Surroundings surroundings, QWidget* parent)
    : QWidget(parent), state_(state), s_(std::move(surroundings)) {
  setObjectName("overviewTitleBar");
  if (!s_.log) s_.log = [](std::string_view line) { common::TamselLog::write("APP", line); };
  if (!s_.openURL) s_.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(0);

  // The window manager draws the window's own buttons in its frame: the row starts with the mark.
  auto* title = new QHBoxLayout;
  title->setContentsMargins(0, 0, 0, 0);
  title->setSpacing(5);
  auto* mark = new QLabel(this);
  mark->setObjectName("headerMark");
  if (auto image = tintedMark(s_.canary, {16, 16}, Ov::ink(0.85).resolve(*this), devicePixelRatioF()))
    mark->setPixmap(QPixmap::fromImage(*image));
  title->addWidget(mark);
  title->addSpacing(3);
  title->addWidget(label(s_.canary ? "Tamsel Canary" : "Tamsel", 13, QFont::DemiBold, 0.85, this, "productName"));
  // The quieter two at the faintest ink that keeps 4.5:1 on the bar.
  title->addWidget(label(qt(s_.version), 13, QFont::Normal, 0.68, this, "version"));
  counter_ = label({}, 12, QFont::Normal, 0.68, this, "lessonCounter");
  title->addWidget(counter_);
  row->addLayout(title);
  row->addStretch(1);

  auto* help = plainButton(this, "helpMenu", "Help", {18, 22});
  help->setText("?");
  QFont font = help->font();
  font.setPixelSize(14);
  font.setWeight(QFont::Medium);
  help->setFont(font);
  QPalette palette = help->palette();
  // A glyph this thin never reaches its ink's full colour on the screen: drawn in the secondary ink
  // (5:1 as a colour) the "?" read 4.4:1 on the light bar's pixels.
  palette.setColor(QPalette::ButtonText, Ov::ink(0.8).resolve(*this));
  help->setPalette(palette);
  help->setPopupMode(QToolButton::InstantPopup);
  help_ = new QMenu(help);
  help_->setObjectName("helpItems");
  if (s_.openPlayer) {
    help_->addAction("Tamsel Player", this, [this] {
      s_.log("PLAYER: opening the player");
      s_.openPlayer();
    });
    help_->addSeparator();
  }
  help_->addAction("Report a dictation issue…", this, [this] {
    s_.log("REPORT: opening the report window");
    if (s_.openReport) s_.openReport();
  });
  help_->addSeparator();
  help_->addAction("Setup && Help", this,  // "&&": a plain ampersand, not a mnemonic
                    [this] { state_.openPage(SidebarItem::help); });
  help_->addAction("What’s New in Tamsel", this, [this] {
    if (s_.openURL) s_.openURL(QUrl(qt(s_.website + "/changelog/")));
  });
  help_->addAction("Acknowledgements", this, [this] { state_.openPage(SidebarItem::helpAcknowledgements); });
  help->setMenu(help_);
  row->addWidget(help);

  auto* settings = plainButton(this, "settingsButton", "Settings (Ctrl+,)", {22, 22});
  settings->setAccessibleName("Settings");  // a gear alone: a screen reader read the Tab stop as nameless
  const double ratio = devicePixelRatioF();
  const QPixmap gear = platform::ui::symbolPixmap("gearshape", 14, Ov::secondary().resolve(*this), ratio);
  if (gear.isNull()) {
    // Without an icon theme that has it: the gear character in the button's ink.
    settings->setText("⚙");
    settings->setFont(font);
    settings->setPalette(palette);
  } else {
    settings->setIcon(gear);
    settings->setIconSize({14, 14});
  }
  connect(settings, &QToolButton::clicked, this, [this] { state_.pages().open(); });
  row->addWidget(settings);
  refresh();
}

QString OverviewTitleBar::lessonCounter() const {
  auto running = state_.lessons().running();
  if (!running) return {};
  return QString("· Lesson %1 of %2").arg(position(*running)).arg(allLessons.size());
}

void OverviewTitleBar::refresh() {
  counter_->setText(lessonCounter());
  counter_->setVisible(!counter_->text().isEmpty());
}

}  // namespace tamsel::app::main_window
