#include "app/vocabulary/views/word_list_help.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include "app/views/kit/tamsel_font.h"

namespace tamsel::app::vocabulary {

namespace {

QString helpTr(const char* text) { return QCoreApplication::translate("WordListHelp", text); }
std::string helpTrs(const char* text) { return helpTr(text).toStdString(); }

// The localised format with its two "%@" turned into the sentence's slots 0 and 1.
std::string slotted(QString format) {
  const int first = format.indexOf("%@");
  if (first >= 0) format.replace(first, 2, QString::fromStdString(views::KeySentence::slot(0)));
  const int second = format.indexOf("%@");
  if (second >= 0) format.replace(second, 2, QString::fromStdString(views::KeySentence::slot(1)));
  return format.toStdString();
}

}  // namespace

views::InlineKeycap helpKeycap(std::string word, std::string name) {
  return {.glyph = {}, .systemImage = std::nullopt, .word = std::move(word), .name = std::move(name), .size = 11};
}

HelpLine::HelpLine(const QString& title, const QString& text, QWidget* parent) : QLabel(parent) {
  setObjectName("helpLine");
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  setFont(views::TamselFont::ctFont(12.5, 400));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  const QString bold = QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped());
  setText(QCoreApplication::translate("HelpLine", "%1: %2").arg(bold, text.toHtmlEscaped()));
}

views::KeySentence WordListHelp::moveSentence(std::string_view localised) {
  using views::KeySentence;
  return KeySentence(localised, {{KeySentence::key(helpKeycap("↑", helpTrs("Up Arrow"))),
                                  KeySentence::key(helpKeycap("↓", helpTrs("Down Arrow")))},
                                 {KeySentence::key(helpKeycap("space", helpTrs("Space")))}});
}

views::KeySentence WordListHelp::editSentence(std::string_view localised) {
  using views::KeySentence;
  const QString deleteName = QCoreApplication::translate("WordListHelp", "key.delete");
  return KeySentence(localised, {{KeySentence::key(helpKeycap("↩", helpTrs("Return")))},
                                 {KeySentence::key(helpKeycap("⌫", deleteName == "key.delete" ? "Delete"
                                                                                               : deleteName.toStdString()))}});
}

WordListHelp::WordListHelp(QWidget* parent) : QWidget(parent) {
  setObjectName("wordListHelp");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(new HelpLine(tr("Icon"), tr("Your recording, the espeak-ng voice, or no audio yet. Your recording wins over the espeak-ng voice."), this));
  layout->addWidget(new HelpLine(tr("Waveform"), tr("What dictation hears of the word. Click it to play."), this));
  for (auto sentence : {moveSentence(slotted(tr("%@ move \u00B7 %@ plays"))),
                        editSentence(slotted(tr("%@ edits \u00B7 %@ removes (asks first)")))}) {
    auto* view = new views::KeySentenceView(std::move(sentence), this);
    view->setObjectName("helpKeySentence");
    view->setFont(views::TamselFont::ctFont(12.5, 400));
    layout->addWidget(view);
  }
}

QWidget* groupHelp(std::string_view id) { return id == "vocabulary.words" ? new WordListHelp : nullptr; }

}  // namespace tamsel::app::vocabulary
