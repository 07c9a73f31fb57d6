#include "app/indicator/views/parked_dictation_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include "platform/accessibility/desktop_entry.h"
#include "platform/ui/symbols.h"
#include "platform/ui/user_data_text.h"

namespace tamsel::app::indicator {
namespace {

constexpr int cardWidth = 420, cardHeight = 118;
constexpr int textWidth = cardWidth - 2 * 14 - 28 - 12;

// The text laid out in `lines` lines of `width`, the last one cut with an ellipsis when more is left.
QString elidedToLines(const QString& text, const QFont& font, int width, int lines) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  QString result;
  const QFontMetrics metrics(font);
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const QString part = text.mid(line.textStart(), line.textLength());
    if (i == lines - 1 && line.textStart() + line.textLength() < text.size()) {
      result += metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
    } else {
      result += part;
    }
  }
  layout.endLayout();
  return result;
}

// The "app" symbol at 22 points; drawn here where neither the theme nor the bundle has it.
QPixmap appSymbol(const QColor& colour) {
  QPixmap symbol = platform::ui::symbolPixmap("app", 22, colour);
  if (!symbol.isNull()) return symbol;
  symbol = QPixmap(22, 22);
  symbol.fill(Qt::transparent);
  QPainter painter(&symbol);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 1.5));
  painter.drawRoundedRect(QRectF(2.75, 2.75, 16.5, 16.5), 4, 4);
  painter.drawLine(QPointF(3, 8), QPointF(19, 8));
  return symbol;
}

}  // namespace

void ParkedDictationOverlayModel::setTargetName(const QString& name) {
  if (name == targetName_) return;
  targetName_ = name;
  notify();
}

void ParkedDictationOverlayModel::setTranscript(const QString& text) {
  if (text == transcript_) return;
  transcript_ = text;
  notify();
}

void ParkedDictationOverlayModel::setTargetIcon(std::optional<QIcon> icon) {
  const auto key = [](const std::optional<QIcon>& i) { return i ? i->cacheKey() : 0; };
  if (key(icon) == key(targetIcon_) && icon.has_value() == targetIcon_.has_value()) return;
  targetIcon_ = std::move(icon);
  notify();
}

ParkedDictationOverlayView::ParkedDictationOverlayView(ParkedDictationOverlayModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("parkedOverlay");
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(cardWidth, cardHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 12, 14, 12);
  row->setSpacing(12);
  row->setAlignment(Qt::AlignTop | Qt::AlignLeading);
  icon_ = new QLabel;
  icon_->setObjectName("parkedOverlayIcon");
  icon_->setFixedSize(28, 28);
  icon_->setAlignment(Qt::AlignCenter);
  row->addWidget(icon_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  title_ = new QLabel;
  title_->setObjectName("parkedOverlayTitle");
  QFont headline = title_->font();
  headline.setPointSizeF(headline.pointSizeF() + 1);
  headline.setWeight(QFont::DemiBold);
  title_->setFont(headline);
  platform::ui::markUserData(*title_);
  transcript_ = new QLabel;
  transcript_->setObjectName("parkedOverlayTranscript");
  transcript_->setWordWrap(true);
  platform::ui::markUserData(*transcript_);
  title_->setFixedHeight(QFontMetrics(headline).lineSpacing() + 2);
  transcript_->setFixedHeight(2 * QFontMetrics(transcript_->font()).lineSpacing() + 2);
  transcript_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  texts->addWidget(title_);
  texts->addWidget(transcript_);
  texts->addStretch();
  row->addLayout(texts, 1);
  refresh();
}

void ParkedDictationOverlayView::refresh() {
  if (model_.targetIcon() && !model_.targetIcon()->isNull()) {
    icon_->setPixmap(model_.targetIcon()->pixmap(28, 28));
  } else {
    icon_->setPixmap(appSymbol(palette().color(QPalette::WindowText)));
  }
  // The card cannot grow: the program's name and what was said lose letters to fit, whole in their
  // tooltips; the card's own words stay whole.
  const QFontMetrics titleMetrics(title_->font());
  const QString lead = QStringLiteral("Dictating in ");
  title_->setText(lead + titleMetrics.elidedText(model_.targetName(), Qt::ElideRight,
                                                 textWidth - titleMetrics.horizontalAdvance(lead)));
  title_->setToolTip(lead + model_.targetName());
  const QString shown = model_.transcript().isEmpty() ? QStringLiteral("Listening...") : model_.transcript();
  transcript_->setText(elidedToLines(shown, transcript_->font(), textWidth, 2));
  transcript_->setToolTip(shown);
}

void ParkedDictationOverlayView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 14, 14);
  QColor material = palette().color(QPalette::Window);
  material.setAlphaF(0.86);
  painter.fillPath(card, material);
  painter.setPen(QPen(QColor(255, 255, 255, 51), 0.5));
  painter.drawPath(card);
}

ParkedDictationOverlayController::ParkedDictationOverlayController(Environment environment)
    : environment_(std::move(environment)) {}

ParkedDictationOverlayController::~ParkedDictationOverlayController() = default;

void ParkedDictationOverlayController::show(DictationSessionID id, const std::optional<DictationTarget>& target,
                                            const std::string& transcript) {
  if (sessionID_ != id || !panel_ || !model_) {
    hide();
    sessionID_ = id;
    model_ = std::make_unique<ParkedDictationOverlayModel>();
    panel_ = std::make_unique<CaretPanel>([this] { return environment_.desktop.panelSpace(); },
                                          CaretPanel::Style{.shadow = true, .ignoresMouse = true});
    panel_->setObjectName("parkedOverlayPanel");
    auto* layout = new QVBoxLayout(panel_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ParkedDictationOverlayView(*model_);
    layout->addWidget(view);
    model_->changed = [view] { view->refresh(); };
    panel_->setFixedSize(cardWidth, cardHeight);
    position(*panel_);
    panel_->orderFront();
    if (environment_.log) environment_.log("PARKED OVERLAY: show session=" + id.rawValue.uuidString());
  }
  model_->setTargetName(target && target->displayName ? QString::fromStdString(*target->displayName)
                                                      : ParkedDictationOverlayModel::placeholderName());
  model_->setTranscript(QString::fromStdString(transcript));
  std::optional<QIcon> icon;
  if (target && target->processIdentifier && environment_.applicationIcon) {
    icon = environment_.applicationIcon(*target->processIdentifier);
  }
  model_->setTargetIcon(std::move(icon));
  if (!panel_->isVisible()) panel_->orderFront();
}

void ParkedDictationOverlayController::hide() {
  if (!sessionID_ && !panel_) return;
  if (environment_.log) environment_.log("PARKED OVERLAY: hide");
  if (panel_) panel_->close();
  panel_.reset();
  model_.reset();
  sessionID_.reset();
}

void ParkedDictationOverlayController::position(CaretPanel& panel) {
  auto screen = environment_.desktop.mainScreen();
  if (!screen) return;
  const Rect& v = screen->visibleFrame;
  panel.setFrame({v.x + v.width / 2 - cardWidth / 2.0, v.maxY() - 170, cardWidth, cardHeight});
}

std::optional<QIcon> themeIconOfProcess(const platform::accessibility::Workspace& workspace, std::int32_t pid) {
  auto application = workspace.runningApplication(pid);
  if (!application) return std::nullopt;
  std::string program = application->bundleIdentifier;
  if (program.starts_with("x11.")) program = program.substr(4);
  // The desktop entry's icon, else an icon the theme has under the program's own name.
  const auto entryIcon = platform::accessibility::desktopEntryIcon(program, platform::accessibility::xdgDataFolders());
  QIcon icon;
  if (entryIcon && entryIcon->starts_with('/')) icon = QIcon(QString::fromStdString(*entryIcon));
  else if (entryIcon) icon = QIcon::fromTheme(QString::fromStdString(*entryIcon));
  if (icon.isNull() && !program.empty()) icon = QIcon::fromTheme(QString::fromStdString(program).toLower());
  if (icon.isNull()) return std::nullopt;
  return icon;
}

}  // namespace tamsel::app::indicator
