#include "app/views/kit/key_sentence.h"

#include <cmath>

#include <QList>
#include <QPainter>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include "app/views/kit/qt_text.h"
#include "platform/base/check.h"

namespace tamsel::app::views {

namespace {

constexpr char32_t firstSlot = 0xF0000;

std::string utf8(const std::u32string& scalars) {
  return QString::fromUcs4(scalars.data(), static_cast<qsizetype>(scalars.size())).toStdString();
}

}  // namespace

std::string KeySentence::slot(int n) {
  TAMSEL_CHECK(n >= 0 && n <= 0x10FFFF - static_cast<int>(firstSlot));
  return utf8(std::u32string(1, firstSlot + static_cast<char32_t>(n)));
}

KeySentence::KeySentence(std::string_view localised, const std::vector<std::vector<Part>>& arguments) {
  // By Unicode scalar (a malformed byte reads as U+FFFD).
  const QList<uint> scalars = QString::fromUtf8(localised.data(), static_cast<qsizetype>(localised.size())).toUcs4();
  std::u32string pending;
  for (const uint value : scalars) {
    const auto scalar = static_cast<char32_t>(value);
    if (scalar >= firstSlot && scalar - firstSlot < arguments.size()) {
      if (!pending.empty()) parts.push_back(text(utf8(std::exchange(pending, {}))));
      for (const Part& part : arguments[scalar - firstSlot]) parts.push_back(part);
    } else {
      pending += scalar;
    }
  }
  if (!pending.empty()) parts.push_back(text(utf8(pending)));
}

std::string KeySentence::spokenText() const {
  std::string spoken;
  bool previousWasKey = false;
  for (const Part& part : parts) {
    if (const auto* run = std::get_if<std::string>(&part)) {
      spoken += *run;
      previousWasKey = false;
    } else {
      if (previousWasKey) spoken += ' ';  // where the drawing puts a thin space
      spoken += std::get<InlineKeycap>(part).name;
      previousWasKey = true;
    }
  }
  return spoken;
}

KeySentenceView::KeySentenceView(KeySentence sentence, QWidget* parent)
    : QWidget(parent), sentence_(std::move(sentence)), renderer_([](const InlineKeycap& cap, platform::ui::Appearance appearance, double ratio) {
        return cap.render(appearance, ratio);
      }) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(qt(sentence_.spokenText()));
}

void KeySentenceView::setSentence(KeySentence sentence) {
  sentence_ = std::move(sentence);
  setAccessibleName(qt(sentence_.spokenText()));
  updateGeometry();
  update();
}

void KeySentenceView::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

void KeySentenceView::setRenderer(Renderer renderer) {
  renderer_ = std::move(renderer);
  updateGeometry();
  update();
}

std::unique_ptr<QTextDocument> KeySentenceView::layout(double width) const {
  auto document = std::make_unique<QTextDocument>();
  document->setDocumentMargin(0);
  document->setDefaultFont(font());
  document->setTextWidth(width);
  QTextOption option = document->defaultTextOption();
  option.setAlignment(alignment_);
  option.setWrapMode(QTextOption::WordWrap);
  document->setDefaultTextOption(option);

  QTextCursor cursor(document.get());
  QTextCharFormat plain;
  plain.setForeground(palette().color(QPalette::WindowText));
  const platform::ui::Appearance appearance = platform::ui::appearanceOf(*this);
  bool previousWasKey = false;
  int images = 0;
  for (const KeySentence::Part& part : sentence_.parts) {
    if (const auto* run = std::get_if<std::string>(&part)) {
      cursor.insertText(qt(*run), plain);
      previousWasKey = false;
      continue;
    }
    const InlineKeycap& cap = std::get<InlineKeycap>(part);
    if (previousWasKey) cursor.insertText(QString(QChar(0x2009)), plain);
    previousWasKey = true;
    const QImage image = renderer_ ? renderer_(cap, appearance, devicePixelRatioF()) : QImage();
    if (image.isNull()) {
      cursor.insertText(qt(cap.word), plain);
      continue;
    }
    const QUrl url(QStringLiteral("keycap:%1").arg(images++));
    document->addResource(QTextDocument::ImageResource, url, image);
    QTextImageFormat format;
    format.setName(url.toString());
    format.setWidth(image.deviceIndependentSize().width());
    format.setHeight(image.deviceIndependentSize().height());
    // On the baseline, hanging the font's descent below it (about a quarter of the cap).
    format.setVerticalAlignment(QTextCharFormat::AlignBaseline);
    format.setToolTip(qt(cap.name));
    cursor.insertImage(format);
  }
  return document;
}

int KeySentenceView::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(layout(width)->size().height()));
}

QSize KeySentenceView::sizeHint() const {
  auto document = layout(-1);  // unwrapped
  return {static_cast<int>(std::ceil(document->idealWidth())), static_cast<int>(std::ceil(document->size().height()))};
}

void KeySentenceView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  layout(width())->drawContents(&painter, QRectF(rect()));
}

}  // namespace tamsel::app::views
