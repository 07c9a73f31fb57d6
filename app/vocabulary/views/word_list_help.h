#pragma once
// The vocabulary's help content: HelpLine ("Title: text" at 12.5 pt, the title semibold, wrapping to
// its full height), WordListHelp (what the word list's icons, waveforms and keys mean) and
// groupHelp, the content a settings group's help button shows: the word list's help for
// "vocabulary.words", nothing for any other group. Main thread.
#include <string>
#include <string_view>

#include <QLabel>
#include <QWidget>

#include "app/views/kit/inline_keycap.h"
#include "app/views/kit/key_sentence.h"

namespace tamsel::app::vocabulary {

class HelpLine : public QLabel {
 public:
  HelpLine(const QString& title, const QString& text, QWidget* parent = nullptr);
};

class WordListHelp : public QWidget {
 public:
  explicit WordListHelp(QWidget* parent = nullptr);
  // The two key sentences, as translated: "%@ move · %@ plays" and "%@ edits · %@ removes (asks first)"
  // with their slots filled.
  static views::KeySentence moveSentence(std::string_view localised);
  static views::KeySentence editSentence(std::string_view localised);
};

// The keycap the vocabulary's help texts and keyed buttons draw: `word` on an 11-point cap, spoken as
// `name`.
views::InlineKeycap helpKeycap(std::string word, std::string name);

// The help of the settings group `id`; null when it has none.
QWidget* groupHelp(std::string_view id);

}  // namespace tamsel::app::vocabulary
