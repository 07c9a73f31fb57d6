#include "app/views/kit/setting_line.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/views/kit/palette.h"
#include "app/views/kit/query_text.h"
#include "platform/ui/padded_style.h"
#include "platform/ui/symbols.h"
#include "platform/ui/wrapped_lines.h"

namespace tamsel::app::views {

using views::Ov;

namespace {

void styleText(QWidget& widget, double points, QFont::Weight weight, std::optional<QColor> colour) {
  QFont font = widget.font();
  font.setPointSizeF(points);
  font.setWeight(weight);
  widget.setFont(font);
  if (colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, *colour);
    widget.setPalette(palette);
  }
}

// Keeps a wrapping label's full height: its height for the width it is given.
void neverCompressed(QLabel& label) {
  platform::ui::keepLinesTall(label);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  label.setSizePolicy(policy);
}

QHBoxLayout* rowLayout(QWidget& row, Qt::Alignment alignment) {
  auto* layout = new QHBoxLayout(&row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(SettingLine::spacing);
  layout->setAlignment(alignment);
  return layout;
}

// The text column takes the free width, so the gap before the accessory is the row's 11 points,
// more than the 8 it must keep.
void addAccessory(QHBoxLayout& layout, QWidget* accessory, Qt::Alignment alignment) {
  if (accessory != nullptr) layout.addWidget(accessory, 0, alignment);
}

// An answer's text: Tab lands on its first link (Shift+Tab on its last), as each next Tab moves to
// the next link, so that no Tab stop shows nothing; a text without links passes the focus on.
class AnswerBody final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QLabel::focusInEvent(event);
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
      QLabel::focusNextPrevChild(event->reason() == Qt::TabFocusReason);
  }
};

}  // namespace

SettingIcon::SettingIcon(std::string systemName, QWidget* parent) : QWidget(parent), systemName_(std::move(systemName)) {
  setObjectName("settingIcon");
  setFixedSize(side, side);
}

void SettingIcon::paintEvent(QPaintEvent*) {
  // A 13-point symbol: its glyph box is about the font's cap height plus a little.
  const int symbol = 15;
  const QPixmap pixmap = platform::ui::symbolPixmap(systemName_, symbol, Ov::ink(0.7).resolve(*this), devicePixelRatioF());
  // Neither the icon theme nor the bundled outlines have it: no empty tile (the place stays, so
  // the row's text lines up with its neighbours').
  if (pixmap.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Ov::ink(0.07).resolve(*this));
  painter.drawRoundedRect(QRectF(rect()), 7, 7);
  painter.drawPixmap(QPointF((side - symbol) / 2.0, (side - symbol) / 2.0), pixmap);
}

SettingLine::SettingLine(Content content, QWidget* accessory, QWidget* parent) : QWidget(parent), accessory_(accessory) {
  setObjectName("settingLine");
  QHBoxLayout* row = rowLayout(*this, Qt::AlignVCenter);
  if (content.icon) row->addWidget(new SettingIcon(*content.icon, this), 0, Qt::AlignVCenter);

  column_ = new QWidget(this);
  column_->setObjectName("settingText");
  auto* lines = new QVBoxLayout(column_);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(1);
  // Centred by stretches rather than by the row's alignment, which would cut the column to its
  // one-line size hint instead of its height for the width it gets.
  lines->addStretch(1);
  title_ = new QueryText(content.title, column_);
  title_->setObjectName("settingTitle");
  // Dimmed, the title takes the detail's secondary ink: quieter, yet still 4.5:1, which an opacity
  // over the column (and the detail already at the faintest readable ink) would not keep.
  const QColor secondary = Ov::secondary().resolve(*this);
  styleText(*title_, 14, QFont::Normal, content.dim ? std::optional(secondary) : std::nullopt);
  neverCompressed(*title_);
  lines->addWidget(title_);
  if (content.detail) {
    detail_ = new QueryText(*content.detail, column_);
    detail_->setObjectName("settingDetail");
    styleText(*detail_, 12, QFont::Normal, secondary);
    neverCompressed(*detail_);
    lines->addWidget(detail_);
  }
  lines->addStretch(1);
  row->addWidget(column_, 1);
  addAccessory(*row, accessory, Qt::AlignVCenter);
}

SettingAnswer::SettingAnswer(std::string title, std::string markdown, QWidget* accessory, QWidget* parent)
    : QWidget(parent), markdown_(std::move(markdown)) {
  setObjectName("settingAnswer");
  QHBoxLayout* row = rowLayout(*this, Qt::AlignTop);
  row->setContentsMargins(0, 3, 0, 3);
  tile_ = new SettingIcon("questionmark.circle", this);
  row->addWidget(tile_, 0, Qt::AlignTop);
  auto* column = new QWidget(this);
  auto* lines = new QVBoxLayout(column);
  lines->setContentsMargins(0, 0, 0, 0);
  title_ = new QueryText(std::move(title), column);
  title_->setObjectName("answerTitle");
  neverCompressed(*title_);
  body_ = new AnswerBody(column);
  body_->setObjectName("answerBody");
  body_->setTextFormat(Qt::RichText);
  body_->setOpenExternalLinks(true);
  body_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  neverCompressed(*body_);
  lines->addWidget(title_);
  lines->addWidget(body_);
  lines->addStretch(1);
  row->addWidget(column, 1);
  addAccessory(*row, accessory, Qt::AlignTop);
  restyle();
}

void SettingAnswer::setProminent(bool prominent) {
  if (prominent_ == prominent) return;
  prominent_ = prominent;
  restyle();
}

void SettingAnswer::restyle() {
  tile_->setVisible(prominent_);
  static_cast<QVBoxLayout*>(title_->parentWidget()->layout())->setSpacing(prominent_ ? 6 : 3);
  styleText(*title_, prominent_ ? 16 : 13, QFont::DemiBold, std::nullopt);
  const QColor ink = Ov::ink(0.85).resolve(*this);
  styleText(*body_, prominent_ ? 15 : 13, QFont::Normal, ink);
  QPalette palette = body_->palette();
  palette.setColor(QPalette::Link, Ov::accentDeep().resolve(*this));
  // The link Tab is on is drawn selected: in the style's focus ring colour, so that it stands out as a
  // ring does (the text takes no other selection).
  palette.setColor(QPalette::Highlight, platform::ui::PaddedStyle::ringColour(palette));
  palette.setColor(QPalette::HighlightedText, palette.color(QPalette::Base));
  body_->setPalette(palette);
  // Inline Markdown through the text document, with the line spacing set on every block and links
  // coloured explicitly (a label's rich text does not take the palette's link colour).
  QTextDocument document;
  document.setDefaultFont(body_->font());
  document.setMarkdown(QString::fromStdString(markdown_), QTextDocument::MarkdownDialectCommonMark);
  QTextCursor cursor(&document);
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    cursor.setPosition(block.position());
    QTextBlockFormat format = block.blockFormat();
    format.setLineHeight(lineSpacing(), QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(format);
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
      if (!fragment.fragment().charFormat().isAnchor()) continue;
      cursor.setPosition(fragment.fragment().position());
      cursor.setPosition(fragment.fragment().position() + fragment.fragment().length(), QTextCursor::KeepAnchor);
      QTextCharFormat link;
      link.setForeground(palette.color(QPalette::Link));
      cursor.mergeCharFormat(link);
    }
  }
  body_->setText(document.toHtml());
}

void applyAnswerProminence(QWidget& root, bool prominent) {
  if (auto* self = dynamic_cast<SettingAnswer*>(&root)) self->setProminent(prominent);
  for (QWidget* child : root.findChildren<QWidget*>("settingAnswer"))
    if (auto* answer = dynamic_cast<SettingAnswer*>(child)) answer->setProminent(prominent);
}

}  // namespace tamsel::app::views
