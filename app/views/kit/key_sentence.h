#pragma once
// KeySentence: a localised help sentence with keycaps inside it. The translated text carries a slot
// character wherever argument n goes (slot n is the scalar U+F0000 + n, in plane 15's private-use
// area), so a translator moves the key wherever the language needs it; each slot is replaced by its
// argument's parts. KeySentenceView draws the whole as one text that wraps like ordinary text, each
// keycap an inline image rendered in the sentence's own appearance.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QWidget>

#include "app/views/kit/inline_keycap.h"

class QTextDocument;

namespace tamsel::app::views {

struct KeySentence {
  // A run of plain text (drawn as it is, not translated again), or one keycap.
  using Part = std::variant<std::string, InlineKeycap>;
  static Part text(std::string run) { return Part(std::move(run)); }
  static Part key(InlineKeycap cap) { return Part(std::move(cap)); }

  // The one-scalar string (UTF-8) of slot n; n is 0…131071.
  static std::string slot(int n);

  // Splits `localised` at its slots: slot k takes arguments[k]'s parts; a private-use scalar without an
  // argument stays in the text.
  KeySentence(std::string_view localised, const std::vector<std::vector<Part>>& arguments);
  explicit KeySentence(std::vector<Part> parts) : parts(std::move(parts)) {}

  // How the sentence reads aloud: the text with each keycap's spoken name.
  std::string spokenText() const;

  std::vector<Part> parts;
};

class KeySentenceView : public QWidget {
 public:
  explicit KeySentenceView(KeySentence sentence, QWidget* parent = nullptr);

  void setSentence(KeySentence sentence);
  const KeySentence& sentence() const { return sentence_; }
  void setAlignment(Qt::Alignment alignment);

  // What draws a keycap (InlineKeycap::render); a null image puts the key's word in as plain text.
  using Renderer = std::function<QImage(const InlineKeycap&, platform::ui::Appearance, double devicePixelRatio)>;
  void setRenderer(Renderer renderer);

  // The sentence laid out as drawn at this width: text runs, U+2009 between neighbouring keycaps,
  // each keycap an image (U+FFFC in its plain text). Made anew at each call: nothing is cached.
  std::unique_ptr<QTextDocument> layout(double width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KeySentence sentence_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  Renderer renderer_;
};

}  // namespace tamsel::app::views
