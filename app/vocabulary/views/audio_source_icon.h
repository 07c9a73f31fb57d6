#pragma once
// Two small views of a word's audio: AudioSourceIcon, the symbol of where its audio comes from
// ("mic" in Ov::accentDeep for the user's recording, "sparkles" for a clone, "circle.dashed" for none
// or a clone to be redone, the others in Ov::ink(0.55)) centred in 26 × 26 with the same text as
// tooltip and accessible name; and DashedLine, the 4-on 3-off Ov::ink(0.25) line drawn where a word
// has no audio.
#include <string>

#include <QWidget>

#include "app/vocabulary/voice/word_voice.h"

namespace tamsel::app::vocabulary {

class AudioSourceIcon : public QWidget {
 public:
  static constexpr int frame = 26;
  AudioSourceIcon(WordVoiceState state, double size, QWidget* parent = nullptr);
  static std::string symbol(WordVoiceState state);
  // "No audio", "The espeak-ng voice" or "Your recording".
  static QString label(WordVoiceState state);
  QSize sizeHint() const override { return {frame, frame}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  WordVoiceState state_;
  double size_;
};

class DashedLine : public QWidget {
 public:
  explicit DashedLine(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tamsel::app::vocabulary
